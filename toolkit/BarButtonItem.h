#pragma once

#include <QObject>
#include <QString>

namespace toolkit {

// A button of the navigation bar. The bar shows it and follows its changes;
// the screen that owns it connects to triggered().
class BarButtonItem : public QObject {
    Q_OBJECT
public:
    explicit BarButtonItem(const QString& title, QObject* parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    // What a click on the bar's button does; also usable by tests.
    void trigger();

Q_SIGNALS:
    void triggered();
    void changed();

private:
    QString m_title;
    bool m_enabled = true;
};

} // namespace toolkit
