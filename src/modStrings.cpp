#include "src/modStrings.h"

#include <cwctype>

namespace modStrings {

TokenCursorState TokenCursor;

namespace {

bool SameChar(wchar_t a, wchar_t b, bool ignoreCase) {
    if (a == b) return true;
    return ignoreCase && std::towlower(static_cast<wint_t>(a)) == std::towlower(static_cast<wint_t>(b));
}

// 1-based position of the first occurrence of what in text at or after start, 0 if none.
// A search that starts past the end finds nothing.
std::int32_t Find(const std::wstring& text, const std::wstring& what, std::int32_t start, bool ignoreCase = false) {
    if (start < 1) start = 1;
    const auto length = static_cast<std::int32_t>(text.size());
    if (start > length) return 0;
    if (what.empty()) return start;
    const auto whatLength = static_cast<std::int32_t>(what.size());
    for (std::int32_t p = start; p + whatLength - 1 <= length; ++p) {
        std::int32_t i = 0;
        while (i < whatLength &&
               SameChar(text[static_cast<size_t>(p - 1 + i)], what[static_cast<size_t>(i)], ignoreCase))
            ++i;
        if (i == whatLength) return p;
    }
    return 0;
}

// count characters of text from the 1-based start; empty when start is past the end or count <= 0.
std::wstring Mid(const std::wstring& text, std::int32_t start, std::int32_t count) {
    if (start < 1 || count <= 0 || start > static_cast<std::int32_t>(text.size())) return {};
    return text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count));
}

}  // namespace

std::wstring GetToken(const std::wstring& text, std::int16_t index, const std::wstring& delimiter,
                      const std::wstring& quote) {
    const auto textLength = static_cast<std::int32_t>(text.size());
    // Position 0 marks the end of a scan, which tells it apart from an empty token: after a token
    // Position is at least 1.
    if (textLength == 0 || textLength > MaxTextLength || (index == 0 && TokenCursor.Position > textLength)) {
        TokenCursor.Position = 0;
        return {};
    }
    if (index > 0 || TokenCursor.Position == 0) {
        TokenCursor.Position = 1;
        // Measured only when a scan starts, so the index 0 calls that continue it must pass the
        // same delimiter.
        TokenCursor.DelimiterLength = static_cast<std::int32_t>(delimiter.size());
    }
    const bool useQuote = !quote.empty();
    std::int16_t counter = 0;
    std::wstring token;
    for (bool taken = false; !taken;) {
        auto& position = TokenCursor.Position;
        std::int32_t end = Find(text, delimiter, position);
        if (useQuote) {
            const std::int32_t openQuote = Find(text, quote, position);
            const std::int32_t closeQuote = Find(text, quote, openQuote + 1);
            // A delimiter between two quotes does not end the token. In a,"b,c",d the second token
            // starts at 3: end is 5, the quotes are at 3 and 7, so the search resumes at 7 and end
            // becomes 8.
            if (openQuote < end && end < closeQuote) end = Find(text, delimiter, closeQuote);
        }
        // No delimiter is left, so the token runs to the end of the text; Mid cuts off any excess
        // count. Position then lands past the text, which ends the scan on the next index 0 call.
        if (end < position) end = textLength + TokenCursor.DelimiterLength;
        if (index > 0) {
            ++counter;
            if (counter == index) {
                token = Mid(text, position, end - position);
                taken = true;
            }
        } else {
            token = Mid(text, position, end - position);
            taken = true;
        }
        position = end + TokenCursor.DelimiterLength;
    }
    if (useQuote) {
        bool unused = false;
        return ReplaceText(token, quote, L"", 1, unused);
    }
    return token;
}

std::wstring ReplaceText(const std::wstring& text, const std::wstring& find, const std::wstring& replacement,
                         std::int32_t mode, bool& replaced) {
    // Modes beyond the documented range take the nearest documented one.
    if (mode == 0) mode = 1;
    if (mode > 2) mode = 2;
    if (mode < -2) mode = -2;
    const auto replacementLength = static_cast<std::int32_t>(replacement.size());
    replaced = false;
    std::wstring working = text;

    auto replaceAll = [&](const std::wstring& what, bool ignoreCase) {
        const auto whatLength = static_cast<std::int32_t>(what.size());
        std::int32_t p = 1;
        do {
            p = Find(working, what, p, ignoreCase);
            if (p != 0) {
                working = working.substr(0, static_cast<size_t>(p - 1)) + replacement +
                          working.substr(static_cast<size_t>(p - 1 + whatLength));
                // Stepping over the inserted text keeps a replacement that contains the search
                // text, such as "a" by "aa", from matching itself forever.
                p += replacementLength;
                replaced = true;
            }
        } while (p != 0);
    };

    if (mode > 0) {
        // An empty search text would never advance the scan.
        if (!find.empty()) replaceAll(find, mode == 2);
    } else {
        // The passes run one after another, so a later character also matches what an earlier one
        // inserted: find "ab" with replacement "b-" turns "a" into "b-" and then "b--".
        for (wchar_t c : find) replaceAll(std::wstring(1, c), mode == -2);
    }
    return working;
}

namespace {

bool IsoExtensionAt(const std::wstring& text, std::size_t at) {
    static const wchar_t lower[] = L".iso";
    static const wchar_t upper[] = L".ISO";
    for (std::size_t n = 0; n < 4; ++n)
        if (text[at + n] != lower[n] && text[at + n] != upper[n]) return false;
    return true;
}

}  // namespace

bool EndsWithIso(const std::wstring& text) { return text.size() >= 4 && IsoExtensionAt(text, text.size() - 4); }

bool ContainsIso(const std::wstring& text) {
    for (std::size_t at = 0; at + 4 <= text.size(); ++at)
        if (IsoExtensionAt(text, at)) return true;
    return false;
}

}  // namespace modStrings
