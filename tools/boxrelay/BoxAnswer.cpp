/*
 * Picks the button that answers a message box and builds the text that reports it. Choose works
 * from the box's buttons, title and text; its result then goes to Describe with the same box. A
 * Choice whose press is false means the box is left alone. Nothing is kept between calls.
 */
#include "tools/boxrelay/BoxAnswer.h"

namespace boxrelay {

namespace {

// The pointer leads into box.buttons and is valid only while that stays unchanged; Press copies
// what it needs.
const Button* Find(const Box& box, int id) {
    for (const Button& button : box.buttons)
        if (button.id == id) return &button;
    return nullptr;
}

Choice Press(const Button& button) { return Choice{true, button.id, button.text}; }

bool IsQuestion(const Box& box) { return Find(box, IdYes) && Find(box, IdNo); }

bool EndsWith(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

bool IsDestinationQuestion(const Box& box) {
    return IsQuestion(box) && box.title == L"kavrolt" && EndsWith(box.text, DestinationQuestionEnd);
}

Choice Choose(const Box& box, bool all, Answer question) {
    if (box.buttons.empty()) return {};
    // A Yes/No/Cancel box counts as a question too, so without a given answer it gets No and not
    // Cancel.
    if (IsQuestion(box)) {
        // With a display a person answers every other question.
        if (!all && (question == Answer::None || !IsDestinationQuestion(box))) return {};
        return Press(*Find(box, question == Answer::Yes ? IdYes : IdNo));
    }
    if (!all) return {};
    for (int id : {IdCancel, IdNo, IdAbort})
        if (const Button* button = Find(box, id)) return Press(*button);
    return Press(box.buttons.front());
}

std::wstring Describe(const Box& box, const Choice& choice) {
    std::wstring text;
    if (box.title != L"kavrolt") text = box.title + L": ";
    for (size_t i = 0; i < box.text.size(); ++i) {
        // Drops a CR only before an LF; a lone CR stays.
        if (box.text[i] == L'\r' && i + 1 < box.text.size() && box.text[i + 1] == L'\n') continue;
        text += box.text[i];
    }
    const bool onlyOk = box.buttons.size() == 1 && box.buttons.front().id == IdOk;
    if (!onlyOk) {
        text += L" [";
        for (size_t i = 0; i < box.buttons.size(); ++i) text += (i ? L"/" : L"") + box.buttons[i].text;
        text += L"]";
        if (choice.press) text += L" " + choice.text;
    }
    return text + L"\n";
}

}  // namespace boxrelay
