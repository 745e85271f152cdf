/*
 * Makes the names of one folder fit for Windows and keeps them apart when case is ignored.
 * WindowsName decodes a name character by character, puts _ for what cannot stay and encodes the
 * rest again. WindowsFolderNames does this for a whole folder, then settles clashes through a set
 * of CaseKey results. The locale that CaseKey folds with is made once and shared by later calls.
 */
#include "WindowsNames.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <unordered_set>

namespace isofs {

namespace {

// Above 0x10FFFF, the highest character Decode lets through, so no decoded character can be
// mistaken for it.
constexpr char32_t kBad = 0xFFFFFFFF;

// Decodes one UTF-8 (or modified UTF-8: C0 80 is U+0000) character at i;
// kBad and one byte consumed when the bytes there are not one.
char32_t Decode(const std::string& s, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    // The number of continuation bytes the lead byte calls for: E2 gives 2. A stray continuation
    // byte (80 to BF) or F8 and above gives -1.
    int extra = lead >= 0xF8 ? -1 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) {
        ++i;
        return kBad;
    }
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for 1, 2 or 3
    // further bytes.
    char32_t c = lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            // Only the lead byte is passed over, so a good character right behind it survives: C3
            // 41 gives kBad, then A.
            ++i;
            return kBad;
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    bool modifiedNul = extra == 1 && c == 0;
    bool overlong = (extra == 1 && c < 0x80 && !modifiedNul) || (extra == 2 && c < 0x800) ||
                    (extra == 3 && c < 0x10000);
    if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return kBad;
    }
    i += static_cast<std::size_t>(extra) + 1;
    return c;
}

void Encode(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool Forbidden(char32_t c) {
    switch (c) {
        case '<':
        case '>':
        case ':':
        case '"':
        case '/':
        case '\\':
        case '|':
        case '?':
        case '*':
            return true;
        default:
            return c < 0x20 || c == kBad;
    }
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsDeviceName(const std::string& name) {
    std::string base = name.substr(0, name.find('.'));
    for (char& c : base) c = AsciiUpper(c);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
           base[3] <= '9';
}

locale_t Utf8Locale() {
    // Null when the system lacks this locale; CaseKey then folds ASCII letters only.
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

std::string WithNumber(const std::string& name, int number) {
    std::size_t dot = name.rfind('.');
    // A name without a dot, or with only a leading one, takes the number at its end: ".profile"
    // becomes ".profile (2)", but "a.tar.gz" becomes "a.tar (2).gz".
    if (dot == std::string::npos || dot == 0) dot = name.size();
    return name.substr(0, dot) + " (" + std::to_string(number) + ")" + name.substr(dot);
}

}  // namespace

std::string WindowsName(const std::string& name) {
    std::string fit;
    for (std::size_t i = 0; i < name.size();) {
        char32_t c = Decode(name, i);
        if (Forbidden(c))
            fit += '_';
        else
            Encode(c, fit);
    }
    if (fit.empty()) return "_";
    // Changing the last character is enough: "a.." becomes "a._". The device check comes after, so
    // "con." has already become "con_" and gets no prefix.
    if (fit.back() == '.' || fit.back() == ' ') fit.back() = '_';
    if (IsDeviceName(fit)) fit.insert(0, "_");
    return fit;
}

std::string CaseKey(const std::string& name) {
    std::string key;
    locale_t locale = Utf8Locale();
    for (std::size_t i = 0; i < name.size();) {
        char32_t c = Decode(name, i);
        if (c == kBad) {
            key += '_';
            continue;
        }
        if (locale != static_cast<locale_t>(nullptr))
            c = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale));
        else if (c < 0x80)
            c = static_cast<char32_t>(AsciiUpper(static_cast<char>(c)));
        Encode(c, key);
    }
    return key;
}

std::vector<std::string> WindowsFolderNames(const std::vector<std::string>& names) {
    std::vector<std::string> fit;
    fit.reserve(names.size());
    for (const std::string& name : names) fit.push_back(WindowsName(name));

    // A name that fits as it stands claims its place before one that was
    // made fit; among each, the first in directory order. The numbered names
    // take no claimed place, so no later name is pushed aside.
    std::unordered_set<std::string> taken;
    std::vector<bool> first(fit.size(), false);
    // Pass 0 lets the unchanged names claim their keys, pass 1 the changed ones. With "a?" before
    // "A_", "A_" stays and the other becomes "a_ (2)".
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < fit.size(); ++i)
            if ((fit[i] == names[i]) == (pass == 0)) first[i] = taken.insert(CaseKey(fit[i])).second;
    for (std::size_t i = 0; i < fit.size(); ++i) {
        if (first[i]) continue;
        for (int number = 2;; ++number) {
            std::string candidate = WithNumber(fit[i], number);
            // The insert both tests and claims the key, so two numbered names cannot end up equal
            // either.
            if (taken.insert(CaseKey(candidate)).second) {
                fit[i] = candidate;
                break;
            }
        }
    }
    return fit;
}

}  // namespace isofs
