// The floor of the start-up and memory figures: a bare Qt Widgets window of
// the app's size with one CJK label. It reports its first painted frame the
// way the app reports its conversation's (seat "floor", one row), then idles.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QWidget>
#include <chrono>
#include <cstdio>

namespace {

class FirstFrame : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            // After the update that paints the label has reached the window.
            QMetaObject::invokeMethod(
                this,
                [] {
                    const auto now = std::chrono::steady_clock::now().time_since_epoch();
                    std::fprintf(stderr, "seat8426-frame %lld floor 1 label\n",
                                 static_cast<long long>(std::chrono::nanoseconds(now).count()));
                    std::fflush(stderr);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool m_seen = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(390, 844);
    auto* label = new QLabel(QStringLiteral("8426客服"), &window);
    label->move(16, 16);
    label->installEventFilter(new FirstFrame(label));
    window.show();
    return app.exec();
}
