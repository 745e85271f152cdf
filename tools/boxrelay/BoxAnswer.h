#pragma once
// Which button a message box gets, and the lines that tell the user about it.
// Portable: no Windows header, so that the host unit tests build it.
#include <string>
#include <vector>

namespace boxrelay {

// The standard dialog-button ids of a message box (IDOK, IDCANCEL, ...).
enum ButtonId : int { IdOk = 1, IdCancel = 2, IdAbort = 3, IdRetry = 4, IdIgnore = 5, IdYes = 6, IdNo = 7 };

enum class Answer { None, Yes, No };

struct Button {
    int id = 0;
    std::wstring text;  // without access-key marks
};

struct Box {
    std::wstring title;
    std::wstring text;
    std::vector<Button> buttons;
};

struct Choice {
    bool press = false;
    int id = 0;
    std::wstring text;
};

// The end of the unattended run's question whether to make a missing
// destination folder: the one question answered for a person.
inline const std::wstring DestinationQuestionEnd = L"does not exist.  You you want it to be created for you?";
bool IsDestinationQuestion(const Box& box);

// all: every box is answered (a run with nobody to click); otherwise only the
// destination question, and only when an answer was given for questions.
// A question gets the given answer, No when none was given. Other boxes get
// OK when that is their only button, else the button that gives up (Cancel,
// then No, then Abort), else their first.
Choice Choose(const Box& box, bool all, Answer question);

// The box's text with CR LF as LF, its title first when it is not the
// program's; a box with more than an OK button adds its buttons and the
// answer: "... [Yes/No] No", or the buttons alone for a box left to the user
// ("... [Yes/No]"). Ends with a line feed.
std::wstring Describe(const Box& box, const Choice& choice);

}  // namespace boxrelay
