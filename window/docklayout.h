#pragma once
// Places child widgets by docking and anchoring: docked children fill the
// top, bottom, left, right or the rest of their container in the order
// added (with margins); free children keep their design position, and
// their anchors decide which edges follow the container when it is resized.
#include <QMargins>
#include <QObject>
#include <QRect>
#include <QSize>
#include <vector>

class QWidget;

enum class Dock { None, Top, Bottom, Left, Right, Client };

enum Anchor { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

class DockLayout : public QObject {
public:
    // inner: the part of the container that docked children do not cover
    // (a bevel, a group's caption). designSize: the container's size at
    // design, against which anchors are measured.
    DockLayout(QWidget* container, QMargins inner, QSize designSize);

    // A docked child; size is its height (top/bottom) or width (left/right).
    void dock(QWidget* w, Dock where, int size = 0, QMargins margins = {});
    // A free child at its design rectangle.
    void place(QWidget* w, QRect design, int anchors = akLeft | akTop);
    void apply();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Item {
        QWidget* w;
        Dock where;
        int size;
        QMargins margins;
        QRect design;
        int anchors;
    };
    QWidget* container_;
    QMargins inner_;
    QSize designSize_;
    std::vector<Item> items_;
};
