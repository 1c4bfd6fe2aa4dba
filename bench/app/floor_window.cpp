// The floor of the start-up and memory figures: a bare Qt Widgets window of
// the app's size that draws CJK text in every size and weight the
// conversation's first frame draws (bar title and button, status line,
// bubble text and meta line, field, send button), each face with its CJK
// fallback, as the app pays for them. `--one-font` draws one label in one
// face, the floor of earlier figures. It reports its first painted frame the
// way the app reports its conversation's (seat "floor", one row), then idles.
#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstring>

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

struct Face {
    int pixels;
    QFont::Weight weight;
};

// The faces of the conversation's first frame, as its screens set them.
constexpr Face faces[] = {{17, QFont::DemiBold}, {17, QFont::Normal}, {12, QFont::Normal},
                          {15, QFont::Normal},   {10, QFont::Normal}, {16, QFont::DemiBold}};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool oneFont = argc > 1 && std::strcmp(argv[1], "--one-font") == 0;
    QWidget window;
    window.resize(390, 844);
    auto* layout = new QVBoxLayout(&window);
    QLabel* last = nullptr;
    for (const Face& face : faces) {
        auto* label = new QLabel(QStringLiteral("8426客服 您好，请问有什么可以帮您？"), &window);
        if (!oneFont) {
            QFont font = QApplication::font();
            font.setPixelSize(face.pixels);
            font.setWeight(face.weight);
            label->setFont(font);
        }
        layout->addWidget(label);
        last = label;
        if (oneFont)
            break;
    }
    layout->addStretch();
    // The last label painted is the frame's end.
    last->installEventFilter(new FirstFrame(last));
    window.show();
    return app.exec();
}
