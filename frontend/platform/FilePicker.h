#pragma once

#include <QCoroTask>
#include <QStringList>
#include <optional>

class QWidget;

// Lets the user choose one file; none when they cancel.
class FilePicker
{
public:
    virtual ~FilePicker() = default;
    virtual QCoro::Task<std::optional<QString>> pickFile(QWidget *parent, QString title, QStringList nameFilters) = 0;
};

class QtFilePicker : public FilePicker
{
public:
    QCoro::Task<std::optional<QString>> pickFile(QWidget *parent, QString title, QStringList nameFilters) override;
};
