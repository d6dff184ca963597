// FormStyle: the look of the window's list and button, over the application's own style.
#pragma once

#include <QProxyStyle>

// The list drawn as a plain grid: silver cells with gray lines, a flat header cell in the
// button colour with white and gray edges on a silver ground, the current row in the highlight
// colour of an active window (whatever the window's state), darkened where it would not stand
// out from silver, with black or white text. Where the keyboard focus is shows the same in
// every style: a frame inside the list's current row, a dotted one inside the button.
class FormStyle : public QProxyStyle {
    Q_OBJECT

public:
    // Over the style that the application uses now.
    FormStyle();

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override;
    QRect subElementRect(SubElement element, const QStyleOption *option,
                         const QWidget *widget) const override;
};
