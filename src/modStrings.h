#pragma once
// Token splitting with quoted parts kept together, and substring replacement.
#include <cstdint>
#include <string>

namespace modStrings {

// Scan state shared by every GetToken call. Held in 32 bits so that the
// arithmetic near the 32,767-character limit cannot overflow.
struct TokenCursorState {
    std::int32_t Position = 0;  // 1-based; 0 = no scan running
    std::int32_t DelimiterLength = 0;
};
extern TokenCursorState TokenCursor;

constexpr std::int32_t MaxTextLength = 32767;

// index 0: next token of the running scan; n >= 1: the n-th token.
std::wstring GetToken(const std::wstring& text, std::int16_t index, const std::wstring& delimiter,
                      const std::wstring& quote);

// mode 1/0: whole text, exact; 2: whole text, any case;
// -1: each character of find, exact; -2: each character, any case.
std::wstring ReplaceText(const std::wstring& text, const std::wstring& find, const std::wstring& replacement,
                         std::int32_t mode, bool& replaced);

// Whether text ends with, or holds anywhere, ".iso" in any case: Windows does
// not tell ".ISO" from ".iso".
bool EndsWithIso(const std::wstring& text);
bool ContainsIso(const std::wstring& text);

}  // namespace modStrings
