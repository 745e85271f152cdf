/*
 * Checks which button Choose picks for a message box and how Describe words the outcome, using
 * boxes built as plain values. A table of ChooseCase rows feeds one parameterised test, while
 * Describe runs over a local array of box, choice and expected text. Both draw on the same Button
 * constants, so an id and its label stay paired.
 */
#include "tools/boxrelay/BoxAnswer.h"

#include <gtest/gtest.h>

namespace boxrelay {
namespace {

const Button Ok{IdOk, L"OK"}, Cancel{IdCancel, L"Cancel"}, Yes{IdYes, L"Yes"}, No{IdNo, L"No"},
    Retry{IdRetry, L"Retry"}, Abort{IdAbort, L"Abort"}, Ignore{IdIgnore, L"Ignore"};

// One call of Choose with its expected result. The text comes last and has a default, so a row
// that leaves it out asks the destination question.
struct ChooseCase {
    const char* name;
    std::vector<Button> buttons;
    bool all;
    Answer question;
    bool press;
    // Compared only when press is true; the rows that leave the box alone put 0 here.
    int id;
    std::wstring text = L"Z:\\outdoes not exist.  You you want it to be created for you?";
};

const std::wstring CloseQuestion = L"The image is still being copied.  Stop the copy and close kavrolt?";
// Holds the whole destination question but goes on after it, so finding the question somewhere in
// the text must not be enough for an answer.
const std::wstring Quoting = L"does not exist.  You you want it to be created for you? Really?";

class ChooseTest : public ::testing::TestWithParam<ChooseCase> {};

TEST_P(ChooseTest, PressesTheExpectedButton) {
    const ChooseCase& c = GetParam();
    const Choice choice = Choose(Box{L"kavrolt", c.text, c.buttons}, c.all, c.question);
    EXPECT_EQ(choice.press, c.press);
    if (c.press) {
        EXPECT_EQ(choice.id, c.id);
    }
}

// The lambda turns each row's name into part of the test's name, so names must differ and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Boxes, ChooseTest,
    ::testing::Values(
        ChooseCase{"ok_box_headless", {Ok}, true, Answer::None, true, IdOk},
        ChooseCase{"question_headless_defaults_to_no", {Yes, No}, true, Answer::None, true, IdNo},
        ChooseCase{"question_headless_yes", {Yes, No}, true, Answer::Yes, true, IdYes},
        ChooseCase{"question_headless_no", {Yes, No}, true, Answer::No, true, IdNo},
        ChooseCase{"question_shown_without_answer_is_left", {Yes, No}, false, Answer::None, false, 0},
        ChooseCase{"question_shown_with_yes", {Yes, No}, false, Answer::Yes, true, IdYes},
        ChooseCase{"ok_box_shown_is_left", {Ok}, false, Answer::Yes, false, 0},
        ChooseCase{"yes_no_cancel_question_gets_the_answer", {Yes, No, Cancel}, true, Answer::Yes, true, IdYes},
        ChooseCase{"retry_cancel_gives_up", {Retry, Cancel}, true, Answer::Yes, true, IdCancel},
        ChooseCase{"abort_retry_ignore_aborts", {Abort, Retry, Ignore}, true, Answer::None, true, IdAbort},
        ChooseCase{"ok_cancel_cancels", {Ok, Cancel}, true, Answer::None, true, IdCancel},
        ChooseCase{"no_buttons_is_left", {}, true, Answer::None, false, 0},
        // With a display only the destination question is answered; the window's own wait for a person.
        ChooseCase{"window_question_shown_is_left", {Yes, No}, false, Answer::Yes, false, 0, CloseQuestion},
        ChooseCase{
            "window_question_headless_gets_the_answer", {Yes, No}, true, Answer::Yes, true, IdYes, CloseQuestion},
        ChooseCase{"question_quoting_the_destination_one_is_left", {Yes, No}, false, Answer::Yes, false, 0, Quoting}),
    [](const ::testing::TestParamInfo<ChooseCase>& param) { return std::string(param.param.name); });

// The expected strings fix the format: the title appears when it is not "kavrolt", the buttons
// when there are at least two, and CR LF becomes a plain line feed.
TEST(Describe, GivesTextButtonsAndAnswer) {
    struct {
        Box box;
        Choice choice;
        std::wstring expected;
    } cases[] = {
        {Box{L"kavrolt", L"X:\\a.iso cound not be found.", {Ok}}, Choice{true, IdOk, L"OK"},
         L"X:\\a.iso cound not be found.\n"},
        {Box{L"kavrolt", L"Z:\\outdoes not exist.  You you want it to be created for you?", {Yes, No}},
         Choice{true, IdNo, L"No"}, L"Z:\\outdoes not exist.  You you want it to be created for you? [Yes/No] No\n"},
        {Box{L"kavrolt", L"one\r\n\r\ntwo", {Ok}}, Choice{true, IdOk, L"OK"}, L"one\n\ntwo\n"},
        {Box{L"Error Copying File", L"Cannot copy.", {Retry, Cancel}}, Choice{true, IdCancel, L"Cancel"},
         L"Error Copying File: Cannot copy. [Retry/Cancel] Cancel\n"},
        // Left to the user: the text, and the buttons without an answer.
        {Box{L"kavrolt", L"Operation aborted.", {Ok}}, Choice{}, L"Operation aborted.\n"},
        {Box{L"kavrolt", L"Go on?", {Yes, No}}, Choice{}, L"Go on? [Yes/No]\n"},
    };
    // EXPECT_EQ lets the remaining cases run after a mismatch.
    for (const auto& c : cases) EXPECT_EQ(Describe(c.box, c.choice), c.expected);
}

}  // namespace
}  // namespace boxrelay
