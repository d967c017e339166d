#pragma once

#include <QCoroTask>
#include <QMainWindow>
#include <memory>

#include "platform/DeepLinkReceiver.h"
class VelmoraAppState;

// The one window of the program. Closing it ends the application.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr int minimumWidth = 1100;
    static constexpr int minimumHeight = 700;
    // How long closing waits for the services to say goodbye (push unregister, stream close).
    static constexpr int kQuitWaitMs = 2000;

    explicit MainWindow(std::unique_ptr<DeepLinkReceiver> deepLinks = nullptr, QWidget *parent = nullptr);
    ~MainWindow() override;

    VelmoraAppState *root() const;
    // A close has found the services done (or waited long enough) and goes through.
    bool servicesClosed() const { return m_readyToClose; }

Q_SIGNALS:
    // The services are done and the window has closed: the program may end now.
    void readyToQuit();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void restoreLastGeometry();
    QCoro::Task<void> _closeAfterServices();

    QWidget *m_container;
    bool m_closing = false;        // hidden, the services are closing
    bool m_readyToClose = false;   // they are done (or out of time): the close goes through
};
