/*
 * Lays out a container's children: docked ones carve rectangles out of a shrinking free area, and
 * free ones start at a design rectangle and shift or stretch with the container. dock and place
 * only record items, while apply computes the geometry and reruns on each container resize through
 * the event filter. Docked passes run Top, Bottom, Left, Right, then Client, each in the order
 * added.
 */
#include "window/docklayout.h"

#include <QEvent>
#include <QWidget>

DockLayout::DockLayout(QWidget* container, QMargins inner, QSize designSize)
    : QObject(container), container_(container), inner_(inner), designSize_(designSize)
{
    // Watching the container lets each resize rerun apply without the owner calling it.
    container->installEventFilter(this);
}

void DockLayout::dock(QWidget* w, Dock where, int size, QMargins margins)
{
    // Geometry waits for apply, and the anchors stored here are never read for docked items.
    items_.push_back({w, where, size, margins, {}, akLeft | akTop});
}

void DockLayout::place(QWidget* w, QRect design, int anchors)
{
    items_.push_back({w, Dock::None, 0, {}, design, anchors});
    w->setGeometry(design);
}

void DockLayout::apply()
{
    QRect free = QRect(QPoint(0, 0), container_->size()).marginsRemoved(inner_);
    // Docked children take their space in the usual order: top, bottom,
    // left, right, then the rest.
    for (Dock pass : {Dock::Top, Dock::Bottom, Dock::Left, Dock::Right, Dock::Client}) {
        for (const Item& it : items_) {
            if (it.where != pass)
                continue;
            const QMargins& m = it.margins;
            QRect r;
            switch (pass) {
            case Dock::Top:
                r = QRect(free.left() + m.left(), free.top() + m.top(),
                          free.width() - m.left() - m.right(), it.size);
                // The free area resumes below the child and its bottom margin; e.g. free top 0,
                // top margin 2, size 20 gives rows 2..21, so the free top becomes 22 plus the
                // bottom margin.
                free.setTop(r.bottom() + 1 + m.bottom());
                break;
            case Dock::Bottom:
                r = QRect(free.left() + m.left(), free.bottom() + 1 - m.bottom() - it.size,
                          free.width() - m.left() - m.right(), it.size);
                free.setBottom(r.top() - 1 - m.top());
                break;
            case Dock::Left:
                r = QRect(free.left() + m.left(), free.top() + m.top(), it.size,
                          free.height() - m.top() - m.bottom());
                free.setLeft(r.right() + 1 + m.right());
                break;
            case Dock::Right:
                r = QRect(free.right() + 1 - m.right() - it.size, free.top() + m.top(), it.size,
                          free.height() - m.top() - m.bottom());
                free.setRight(r.left() - 1 - m.left());
                break;
            default:
                // Every Client child gets the same remaining area, because free is not shrunk
                // here.
                r = free.marginsRemoved(m);
                break;
            }
            // When margins and earlier docks use up the space, the size comes out negative and is
            // clamped to zero.
            r.setWidth(std::max(0, r.width()));
            r.setHeight(std::max(0, r.height()));
            it.w->setGeometry(r);
        }
    }
    // Width 400 against a design width of 300 gives dw 100, so an akRight-only child designed at
    // left 250 moves to 350, and a child anchored left and right grows 100 wider.
    const int dw = container_->width() - designSize_.width();
    const int dh = container_->height() - designSize_.height();
    for (const Item& it : items_) {
        if (it.where != Dock::None)
            continue;
        QRect r = it.design;
        // Keep a sized-to-content width (labels that grow with their text).
        r.setWidth(it.w->width());
        if ((it.anchors & akRight) && (it.anchors & akLeft))
            r.setWidth(it.design.width() + dw);
        else if (it.anchors & akRight)
            r.moveLeft(it.design.left() + dw);
        if ((it.anchors & akBottom) && (it.anchors & akTop))
            r.setHeight(it.design.height() + dh);
        else if (it.anchors & akBottom)
            r.moveTop(it.design.top() + dh);
        it.w->setGeometry(r);
    }
}

bool DockLayout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == container_ && event->type() == QEvent::Resize)
        apply();
    // Passing the event to the base filter lets the resize still reach the container.
    return QObject::eventFilter(watched, event);
}
