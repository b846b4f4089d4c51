#pragma once
// Our own pictures, painted with QPainter so that they scale and need no image files: the logo,
// the handheld picture beside it, the configure button's gear and the application icon.

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace qpc {

QPixmap DrawLogo(QSize size);             // the maker's logo: a "Q" mark and the name
QPixmap DrawHandheldPicture(QSize size);  // a handheld with a stock list on its screen
QIcon GearIcon();                         // the configure button
QIcon PhoneIcon();                        // the devices button: a phone with a list on it
QIcon ApplicationIcon();                  // window and tray icon: the "Q" mark alone

}  // namespace qpc
