// Element numbers as engineers write them: the number part of an element name, whose notation
// depends on the element type (E2).
//
//   types 1 and 2   six digits NNUSTT: node 01-32, unit 1-8, slot 1-4, terminal 01-64;
//                   element number (NN-1)*2048 + (U-1)*256 + (S-1)*64 + (TT-1)
//   type 5          six digits PPPPII: page 0001-4095, index 01-16;
//                   element number (PPPP-1)*16 + II
//   every other     the element number itself in decimal, 1-65535 (type 11: up to five digits
//                   nnnss, whose last two digits are the station)
#pragma once

#include <cstdint>
#include <string>

namespace ks {

// Turns the notation of type `e2` into an element number; false with the reason in `why`.
bool parse_element_number(uint8_t e2, const std::string& text, uint16_t* elem_no, std::string* why);

// The notation of element number `elem_no` of type `e2` (the inverse of the above).
std::string format_element_number(uint8_t e2, uint16_t elem_no);

// The page of a type-5 element number (1-based) and its index within the page (1-16).
inline int page_of(uint16_t elem_no) { return (elem_no - 1) / 16 + 1; }
inline int index_of(uint16_t elem_no) { return (elem_no - 1) % 16 + 1; }

}  // namespace ks
