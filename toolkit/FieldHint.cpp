#include "toolkit/FieldHint.h"

#include <QEvent>
#include <QLineEdit>

namespace toolkit {

namespace {

// An empty line edit of the field's own look (the field's style sheet reaches
// its children), laid over the whole field.
class PlaceholderCover final : public QLineEdit {
public:
    explicit PlaceholderCover(QLineEdit& field)
        : QLineEdit(&field)
        , m_field(field) {
        setEnabled(false);
        // The field's border shows through, drawn once: a translucent one
        // drawn twice would darken.
        setStyleSheet(QStringLiteral("QLineEdit { border-color: transparent; background-clip: padding; }"));
        setFocusPolicy(Qt::NoFocus);
        QObject::connect(&field, &QLineEdit::textChanged, this, &PlaceholderCover::follow);
        field.installEventFilter(this);
        follow();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::EnabledChange:
        case QEvent::Resize:
        case QEvent::FontChange:
            follow();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void follow() {
        const bool covers = !m_field.isEnabled() && !m_field.text().isEmpty();
        if (covers) {
            setFont(m_field.font());
            setAlignment(m_field.alignment());
            setPlaceholderText(m_field.placeholderText());
            setAccessibleName(m_field.placeholderText());
            setGeometry(m_field.rect());
            raise();
        }
        setVisible(covers);
    }

    QLineEdit& m_field;
};

} // namespace

void keepPlaceholderWhenGreyed(QLineEdit& field) {
    new PlaceholderCover(field);
}

} // namespace toolkit
