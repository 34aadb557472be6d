// The order and equality of registry key and value names as Wine's registry server has them.
//
// Wine compares names code unit by code unit after folding each UTF-16 code unit through its
// lower-case table (the simple one-character lower-case mapping of Unicode for the Basic
// Multilingual Plane, except that the title-case digraphs, U+0130, U+03F4, U+1E9E and the
// ohm, kelvin and angstrom signs stay themselves; surrogates stay themselves). On a common
// prefix the shorter name comes first. Subkeys and values are listed, and written to the
// registry files, in this order; two names that compare equal name the same key or value.
#pragma once

#include <QStringView>

// The code unit as Wine's lower-case table folds it.
char16_t winelowercase(char16_t unit);

// Negative when a sorts before b, zero when Wine takes them for the same name, positive after.
int comparewinenames(QStringView a, QStringView b);
