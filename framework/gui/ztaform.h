#pragma once
// Form base of the program's windows, with a progress window of its own.
#include <QDialog>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>

class QCloseEvent;
class QLabel;
class QProgressBar;
class QTimer;

// The small progress window: caption, text and a bar.
// Text and position change once per file, thousands of times a second;
// the widgets follow at most every few hundredths of a second, so that
// painting does not cost more than the file work itself.
class TZTAProgressWindow : public QDialog {
public:
    explicit TZTAProgressWindow(QWidget* owner);
    void setCaption(const QString& caption);
    void setText(const QString& text);
    void setMax(int max);
    void setPos(int pos);
    // The values as last set (the widgets may show them a moment later).
    QString caption() const;
    QString text() const;
    int max() const;
    int pos() const;
    // What the widgets show now.
    QString shownText() const;
    int shownPos() const;
    // Called when the user closes the window (its close button, Esc, the
    // system menu). Without a handler the window has no close button and
    // stays: the work it shows goes on whatever the user does with it.
    void setCloseHandler(std::function<void()> handler);

protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    void refresh(bool now);

    QLabel* caption_;
    QLabel* text_;
    QProgressBar* bar_;
    QTimer* pending_;
    QString textValue_;
    int max_ = 1;
    int pos_ = 0;
    std::chrono::steady_clock::time_point lastRefresh_;
    std::function<void()> closeHandler_;
};

class TZTAForm : public QWidget {
public:
    explicit TZTAForm(QWidget* parent = nullptr);
    ~TZTAForm() override;

    void SetZTAFormPosStoreMode(int mode) { posStoreMode_ = mode; }
    int ZTAFormPosStoreMode() const { return posStoreMode_; }
    void ZTAFormInit(const std::string& name, bool flag);
    // True only inside a form designer; never for the running program.
    bool Designing_InComponentState() const { return false; }

    void ProgressShow(const std::string& caption, const std::string& text, bool flag,
                      const std::function<void()>& notify, bool flag2);
    void ProgressSetMax(int max, const std::string& text);
    void ProgressSetPos(int pos, const std::string& text);
    void ProgressHide();
    // What closing the progress window does from now on (nothing: nullptr).
    void SetProgressCloseHandler(std::function<void()> handler);
    // The progress window, or nullptr when it was never shown.
    TZTAProgressWindow* Progress() const { return progress_; }

private:
    int posStoreMode_ = 0;
    TZTAProgressWindow* progress_ = nullptr;
    std::function<void()> progressCloseHandler_;
};
