#pragma once
// Form base of the program's windows, with a progress window of its own.
#include <QDialog>
#include <QWidget>
#include <functional>
#include <string>

class QLabel;
class QProgressBar;

// The small progress window: caption, text and a bar.
class TZTAProgressWindow : public QDialog {
public:
    explicit TZTAProgressWindow(QWidget* owner);
    void setCaption(const QString& caption);
    void setText(const QString& text);
    void setMax(int max);
    void setPos(int pos);
    QString caption() const;
    QString text() const;
    int max() const;
    int pos() const;

private:
    QLabel* caption_;
    QLabel* text_;
    QProgressBar* bar_;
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
    // The progress window, or nullptr when it was never shown.
    TZTAProgressWindow* Progress() const { return progress_; }

private:
    int posStoreMode_ = 0;
    TZTAProgressWindow* progress_ = nullptr;
};
