// TBitBtn: a push button with a glyph; its kind bkOK makes it the form's default button.
#pragma once

#include "Controls.h"

#include <string>

namespace forms {

enum TBitBtnKind { bkCustom, bkOK };

enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2 };

class TBitBtn : public TControl {
public:
    TBitBtn();

    // The caption and the font colour are the button's own state, read back as they were set.
    const std::string &Caption() const { return caption_; }
    void SetCaption(std::string caption);
    TBitBtnKind Kind() const { return kind_; }
    // bkOK: the stock OK glyph (a check mark), the caption "OK", the default button, modal
    // result mrOk. A description that names a caption sets it after the kind, so it stays.
    void SetKind(TBitBtnKind kind);
    // The default button is pressed by Enter anywhere in its form.
    bool Default() const { return default_; }
    void SetDefault(bool isDefault);
    int ModalResult() const { return modalResult_; }
    void SetModalResult(int result) { modalResult_ = result; }

    // A press: copies the modal result to the form, then runs OnClick. Whatever OnClick
    // raises goes to the caller; a press by the user reaches the application's report.
    void Click();

    TNotifyEvent OnClick;

protected:
    void ApplyAppearance() override;

private:
    std::string caption_;
    TBitBtnKind kind_ = bkCustom;
    bool default_ = false;
    int modalResult_ = mrNone;
};

} // namespace forms
