/*
 * Builds a small modeless progress window (bold caption, text line, bar) and lets a form drive it.
 * TZTAForm creates the window on its first ProgressShow, parented to the form so Qt deletes it
 * with the form, and reuses it afterwards. ProgressSetMax, ProgressSetPos and ProgressHide do
 * nothing until that first show. Each show resets the bar to an empty, determinate range before
 * the caller sets the real maximum.
 */
#include "ztaform.h"

#include <QFont>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "ztainfo.h"

namespace {
// Passing the size keeps text after an embedded zero byte and avoids a separate length scan.
QString q(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
} // namespace

TZTAProgressWindow::TZTAProgressWindow(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("ZTAProgress"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    caption_ = new QLabel(this);
    caption_->setObjectName(QStringLiteral("lblProgressCaption"));
    QFont f = caption_->font();
    f.setBold(true);
    caption_->setFont(f);
    // Plain text keeps a caption containing '<' or '&' from being read as rich text.
    caption_->setTextFormat(Qt::PlainText);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("lblProgressText"));
    text_->setTextFormat(Qt::PlainText);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("barProgress"));
    // Range 0..0 shows the busy animation until setMax gives a real range.
    bar_->setRange(0, 0);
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
    text_->setText(text);
}
void TZTAProgressWindow::setMax(int max)
{
    // A maximum of 0 would make the bar an endless busy indicator.
    bar_->setRange(0, max > 0 ? max : 1);
    bar_->setValue(0);
}
void TZTAProgressWindow::setPos(int pos)
{
    // Only the upper end is clamped: with a maximum of 5, setPos(7) shows 5.
    bar_->setValue(std::min(pos, bar_->maximum()));
}
QString TZTAProgressWindow::caption() const
{
    return caption_->text();
}
QString TZTAProgressWindow::text() const
{
    return text_->text();
}
int TZTAProgressWindow::max() const
{
    return bar_->maximum();
}
int TZTAProgressWindow::pos() const
{
    return bar_->value();
}

TZTAForm::TZTAForm(QWidget* parent) : QWidget(parent) {}

TZTAForm::~TZTAForm() = default;

void TZTAForm::ZTAFormInit(const std::string& name, bool)
{
    setObjectName(q(name));
}

void TZTAForm::ProgressShow(const std::string& caption, const std::string& text, bool,
                            const std::function<void()>&, bool)
{
    // Created once and kept; later shows only update and raise the same window.
    if (!progress_)
        progress_ = new TZTAProgressWindow(this);
    progress_->setCaption(q(caption));
    progress_->setText(q(text));
    // setMax(0) becomes range 0..1 at value 0, an empty bar rather than the busy animation.
    progress_->setMax(0);
    progress_->show();
    progress_->raise();
}

void TZTAForm::ProgressSetMax(int max, const std::string& text)
{
    if (!progress_)
        return;
    progress_->setMax(max);
    progress_->setText(q(text));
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
