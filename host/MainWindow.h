#pragma once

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

    explicit MainWindow(std::unique_ptr<DeepLinkReceiver> deepLinks = nullptr, QWidget *parent = nullptr);
    ~MainWindow() override;

    VelmoraAppState *root() const;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void restoreLastGeometry();
    QWidget *m_container;
};
