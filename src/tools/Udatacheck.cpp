/*
 * Sets up the data check window's object name, title and starting size.
 */
#include "tools/Udatacheck.h"

TFdatacheck::TFdatacheck(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Fdatacheck"));
    setWindowTitle(QStringLiteral("Fdatacheck"));
    resize(586, 720);
}
