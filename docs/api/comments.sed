# Doxygen input filter of the public headers: their comments are plain "//" comments, written
# for readers of the header; this makes them the reference's text without changing a header.
#   the opening comment of a header     -> the description of the file
#   a comment line above a declaration  -> its description (first sentence: the brief one)
#   a comment after a declaration       -> the description of what it follows
#   "// ---- title ----" dividers       -> left alone
#   a backslash or "<" in a comment line -> the character itself

# A backslash in a comment (a Windows path such as DBPATH\graphic) is text, not a command, and
# so is a "<" (DBPATH\graphic\<name>.grs), not a tag.
/^[[:space:]]*\/\// {
  s#\\#\\\\#g
  s#<#\\<#g
}

1,/^#pragma once/ {
  1s#^// ?(.*)$#/// @file\n/// \1#
  1!s#^// ?#/// #
  b
}
/^[[:space:]]*\/\/ ?----/ b
s#^([[:space:]]*)// ?#\1/// #
/^[[:space:]]*\/\/\// b
/"/ b
s#^([^/]*[^[:space:]/])[[:space:]]+// ?(.*)$#\1  ///< \2#
