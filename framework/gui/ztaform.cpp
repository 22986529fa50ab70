/*
 * Gives a form its own progress dialog, which is non-modal and created on the first ProgressShow;
 * the dialog's widgets follow the values set on it at most once per refresh interval. Each setter
 * stores its value and calls refresh, which either paints at once or starts a single-shot timer,
 * so the last values still appear after a burst of calls ends. ProgressSetMax and ProgressSetPos
 * do nothing before the first ProgressShow. Closing the dialog never closes it; the close handler
 * the form passed on runs instead, if there is one.
 */
#include "framework/gui/ztaform.h"

#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>
#include <QVBoxLayout>

#include "framework/gui/qtstring.h"
#include "framework/ztainfo.h"

using ztaqt::q;

namespace {
// The least time between two paints of the progress widgets, and also the delay of the timer that
// paints values held back.
constexpr auto kRefreshInterval = std::chrono::milliseconds(40);
} // namespace

namespace {
// A progress box has a title and at most a close button: no minimise or
// maximise, no help button.
Qt::WindowFlags progressFlags(bool closable)
{
    // With CustomizeWindowHint only the hints listed here apply, so a box that cannot be closed
    // shows a title and nothing else.
    Qt::WindowFlags f = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (closable)
        f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    return f;
}
} // namespace

TZTAProgressWindow::TZTAProgressWindow(QWidget* owner) : QDialog(owner, progressFlags(false))
{
    setObjectName(QStringLiteral("ZTAProgress"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    caption_ = new QLabel(this);
    caption_->setObjectName(QStringLiteral("lblProgressCaption"));
    QFont f = caption_->font();
    f.setBold(true);
    caption_->setFont(f);
    caption_->setTextFormat(Qt::PlainText);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("lblProgressText"));
    text_->setTextFormat(Qt::PlainText);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("barProgress"));
    // A determinate, empty bar until setMax gives the real range.
    bar_->setRange(0, 1);
    bar_->setValue(0);
    pending_ = new QTimer(this);
    pending_->setSingleShot(true);
    pending_->setInterval(kRefreshInterval);
    // The timeout forces a paint, so values held back by the throttle still show when no further
    // setter call comes.
    connect(pending_, &QTimer::timeout, this, [this] { refresh(true); });
    layout->addWidget(caption_);
    layout->addWidget(text_);
    layout->addWidget(bar_);
    setMinimumWidth(420);
}

void TZTAProgressWindow::setCaption(const QString& caption)
{
    caption_->setText(caption);
    setWindowTitle(caption);
}
void TZTAProgressWindow::setText(const QString& text)
{
    textValue_ = text;
    refresh(false);
}
void TZTAProgressWindow::setMax(int max)
{
    // A maximum of 0 would make the bar an endless busy indicator.
    max_ = max > 0 ? max : 1;
    // A new maximum starts the bar from empty, and the range changed at once, so the paint is
    // forced rather than throttled.
    pos_ = 0;
    bar_->setRange(0, max_);
    refresh(true);
}
void TZTAProgressWindow::setPos(int pos)
{
    // Out-of-range positions are pinned: with max 10, setPos(12) stores 10 and setPos(-3) stores
    // 0.
    pos_ = std::clamp(pos, 0, max_);
    refresh(false);
}
QString TZTAProgressWindow::caption() const
{
    return caption_->text();
}
QString TZTAProgressWindow::text() const
{
    return textValue_;
}
int TZTAProgressWindow::max() const
{
    return max_;
}
int TZTAProgressWindow::pos() const
{
    return pos_;
}
QString TZTAProgressWindow::shownText() const
{
    return text_->text();
}
int TZTAProgressWindow::shownPos() const
{
    return bar_->value();
}

void TZTAProgressWindow::setCloseHandler(std::function<void()> handler)
{
    const bool closable = static_cast<bool>(handler);
    closeHandler_ = std::move(handler);
    // Skips the flag change when the close button already matches, because setWindowFlags would
    // hide the window.
    if (closable == windowFlags().testFlag(Qt::WindowCloseButtonHint))
        return;
    // Changing the flags hides a shown window; it is shown again as it was.
    const bool shown = isVisible();
    setWindowFlags(progressFlags(closable));
    if (shown)
        show();
}

void TZTAProgressWindow::closeEvent(QCloseEvent* e)
{
    // The window stays until its owner hides it; the handler decides what
    // the request means.
    e->ignore();
    if (closeHandler_) {
        // The handler is called through a copy, so it may call setCloseHandler and replace the
        // stored function while it runs.
        const auto handler = closeHandler_;
        handler();
    }
}

// QDialog::reject is not called, so Esc never hides the dialog by itself.
void TZTAProgressWindow::reject()
{
    // Esc: as the close button.
    if (closeHandler_) {
        const auto handler = closeHandler_;
        handler();
    }
}

void TZTAProgressWindow::refresh(bool now)
{
    const auto t = std::chrono::steady_clock::now();
    // Example: last paint at 100 ms, setText at 120 ms; 20 ms is under 40 ms, so the timer is
    // started and paints at 160 ms. A timer already running is not restarted, so further calls
    // never push the paint back.
    if (!now && t - lastRefresh_ < kRefreshInterval) {
        // Shown with the next refresh, or by the timer if none comes.
        if (!pending_->isActive())
            pending_->start();
        return;
    }
    // Everything is painted now, so a pending timer paint would only repeat this one.
    pending_->stop();
    lastRefresh_ = t;
    // Unchanged widgets are not set again, which spares a repaint.
    if (text_->text() != textValue_)
        text_->setText(textValue_);
    if (bar_->value() != pos_)
        bar_->setValue(pos_);
}

TZTAForm::TZTAForm(QWidget* parent) : QWidget(parent) {}

TZTAForm::~TZTAForm() = default;

void TZTAForm::ZTAFormInit(const std::string& name, bool)
{
    setObjectName(q(name));
}

void TZTAForm::SetProgressCloseHandler(std::function<void()> handler)
{
    progressCloseHandler_ = std::move(handler);
    if (progress_)
        progress_->setCloseHandler(progressCloseHandler_);
}

void TZTAForm::ProgressShow(const std::string& caption, const std::string& text, bool,
                            const std::function<void()>&, bool)
{
    if (!progress_) {
        // The form is the parent, so Qt deletes the dialog with the form.
        progress_ = new TZTAProgressWindow(this);
        progress_->setCloseHandler(progressCloseHandler_);
    }
    progress_->setCaption(q(caption));
    progress_->setText(q(text));
    // setMax(0) stores 1, so each show begins with an empty bar over 0..1 until ProgressSetMax.
    progress_->setMax(0);
    progress_->show();
    progress_->raise();
}

void TZTAForm::ProgressSetMax(int max, const std::string& text)
{
    if (!progress_)
        return;
    progress_->setText(q(text));
    progress_->setMax(max);
}

void TZTAForm::ProgressSetPos(int pos, const std::string& text)
{
    if (!progress_)
        return;
    // The position is the index of the file just handled: pos + 1 are done.
    progress_->setPos(pos + 1);
    progress_->setText(q(text));
}

void TZTAForm::ProgressHide()
{
    if (progress_)
        progress_->hide();
}
