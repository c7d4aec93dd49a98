#pragma once

#include <QWidget>

// The data check window. It is created hidden at start-up, before the data
// module, and lives for the whole run.
class TFdatacheck final : public QWidget
{
    Q_OBJECT

public:
    explicit TFdatacheck(QWidget *parent = nullptr);
};
