// Element-number notations: the same rules the library applies when it reads an element name.
#include "element_numbers.h"

#include <cstdio>

namespace ks {

namespace {

// Converts between the digits written in an element name and the 16-bit element number, with the
// notation chosen by the type code e2. parse_element_number checks the shape of the text first,
// then the range of its parts, and writes elem_no only when everything has passed; on failure it
// returns false with the reason in why. format_element_number undoes the arithmetic and makes no
// checks of its own.
bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Reads n characters from position at as a decimal number without checking them, so callers test
// the length and all_digits first. digits("023215", 2, 1) gives 3.
int digits(const std::string& s, size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

}  // namespace

bool parse_element_number(uint8_t e2, const std::string& text, uint16_t* elem_no, std::string* why) {
    if (e2 == 1 || e2 == 2) {
        if (text.size() != 6 || !all_digits(text)) {
            *why = "must be six digits NNUSTT (node, unit, slot, terminal), not \"" + text + "\"";
            return false;
        }
        // "023215" gives node 2, unit 3, slot 2, terminal 15, hence 2048 + 512 + 64 + 14 = 2638.
        // The highest text, "328464", gives 65535, so the range checks below also keep the result
        // within 16 bits.
        int nn = digits(text, 0, 2), u = digits(text, 2, 1), s = digits(text, 3, 1), tt = digits(text, 4, 2);
        if (nn < 1 || nn > 32) {
            *why = "node " + text.substr(0, 2) + " of \"" + text + "\" is not 01 to 32";
            return false;
        }
        if (u < 1 || u > 8) {
            *why = "unit " + text.substr(2, 1) + " of \"" + text + "\" is not 1 to 8";
            return false;
        }
        if (s < 1 || s > 4) {
            *why = "slot " + text.substr(3, 1) + " of \"" + text + "\" is not 1 to 4";
            return false;
        }
        if (tt < 1 || tt > 64) {
            *why = "terminal " + text.substr(4, 2) + " of \"" + text + "\" is not 01 to 64";
            return false;
        }
        *elem_no = static_cast<uint16_t>((nn - 1) * 2048 + (u - 1) * 256 + (s - 1) * 64 + (tt - 1));
        return true;
    }
    if (e2 == 5) {
        if (text.size() != 6 || !all_digits(text)) {
            *why = "must be six digits PPPPII (page, index in the page), not \"" + text + "\"";
            return false;
        }
        int page = digits(text, 0, 4), index = digits(text, 4, 2);
        if (page < 1 || page > 4095) {
            *why = "page " + text.substr(0, 4) + " of \"" + text + "\" is not 0001 to 4095";
            return false;
        }
        if (index < 1 || index > 16) {
            *why = "index " + text.substr(4, 2) + " of \"" + text + "\" is not 01 to 16";
            return false;
        }
        *elem_no = static_cast<uint16_t>((page - 1) * 16 + index);
        return true;
    }
    // The five-digit limit keeps v at 99999 or less, so digits cannot overflow before the range
    // check. Leading zeros are accepted, as the padded form of type 11 needs.
    if (!all_digits(text) || text.size() > 5) {
        *why = "must be an element number from 1 to 65535, not \"" + text + "\"";
        return false;
    }
    int v = digits(text, 0, text.size());
    if (v < 1 || v > 65535) {
        *why = "must be an element number from 1 to 65535, not \"" + text + "\"";
        return false;
    }
    *elem_no = static_cast<uint16_t>(v);
    return true;
}

std::string format_element_number(uint8_t e2, uint16_t elem_no) {
    char buf[16];
    if (e2 == 1 || e2 == 2) {
        // Takes the parts back out by division and masking: 2638 gives 1, 2, 1 and 14, and adding
        // one to each restores "023215".
        std::snprintf(buf, sizeof buf, "%02d%01d%01d%02d", elem_no / 2048 + 1, ((elem_no / 256) & 7) + 1,
                      ((elem_no & 255) / 64) + 1, (elem_no & 63) + 1);
    } else if (e2 == 5) {
        std::snprintf(buf, sizeof buf, "%04d%02d", page_of(elem_no), index_of(elem_no));
    } else if (e2 == 11) {
        std::snprintf(buf, sizeof buf, "%05d", elem_no);
    } else {
        std::snprintf(buf, sizeof buf, "%d", elem_no);
    }
    return buf;
}

}  // namespace ks
