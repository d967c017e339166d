// The baseline: the smallest Qt Widgets program that opens a window of the client's size and paints it.
// Prints "first-frame" once its first frame has been painted.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

class Window : public QWidget
{
protected:
    void paintEvent(QPaintEvent *e) override
    {
        QWidget::paintEvent(e);
        if (!m_reported) {
            m_reported = true;
            QTimer::singleShot(0, [] {
                std::printf("first-frame\n");
                std::fflush(stdout);
            });
        }
    }

private:
    bool m_reported = false;
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Window w;
    w.setWindowTitle(QStringLiteral("Bare"));
    w.setMinimumSize(1100, 700);
    auto *layout = new QVBoxLayout(&w);
    layout->addWidget(new QLabel(QStringLiteral("Hello")), 0, Qt::AlignCenter);
    w.show();
    return app.exec();
}
