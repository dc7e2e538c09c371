// Compile-time checks of the program's fixed tables. Each table is constexpr
// data, and the static_asserts beside it are written with these, so a row of
// the wrong width, a repeated key or a misplaced end row stops the build.
#ifndef PROMBURN_BASE_FIXED_TABLE_H
#define PROMBURN_BASE_FIXED_TABLE_H

#include <stddef.h>

// A name of a fixed-width row, as a char[N] member: N - 2 characters, the
// first not a blank and none of them '$' or NUL, then the '$' that ends DOS
// text output and the NUL of the C++ literal. A short literal leaves NULs
// before the '$', a long one does not compile.
template <size_t N>
constexpr bool IsPaddedName(const char (&name)[N]) {
  static_assert(N >= 3, "a name holds at least one character, its '$' and NUL");
  if (name[0] == ' ') return false;
  for (size_t i = 0; i + 2 < N; ++i) {
    if (name[i] == '$' || name[i] == 0) return false;
  }
  return name[N - 2] == '$' && name[N - 1] == 0;
}

// True when the NUL-terminated a and b are the same text.
constexpr bool SameText(const char* a, const char* b) {
  for (; *a != 0 || *b != 0; ++a, ++b) {
    if (*a != *b) return false;
  }
  return true;
}

// True when test(rows[i], i) holds for every row.
template <typename Row, size_t N, typename Test>
constexpr bool EveryRowAt(const Row (&rows)[N], Test test) {
  for (size_t i = 0; i < N; ++i) {
    if (!test(rows[i], i)) return false;
  }
  return true;
}

// True when test(row) holds for every row.
template <typename Row, size_t N, typename Test>
constexpr bool EveryRow(const Row (&rows)[N], Test test) {
  return EveryRowAt(rows, [test](const Row& row, size_t) { return test(row); });
}

// True when no two rows have the same key(row).
template <typename Row, size_t N, typename Key>
constexpr bool KeysDiffer(const Row (&rows)[N], Key key) {
  for (size_t i = 0; i < N; ++i) {
    for (size_t j = i + 1; j < N; ++j) {
      if (key(rows[i]) == key(rows[j])) return false;
    }
  }
  return true;
}

// True when the last row is an end row and no row before it is: a loop that
// stops at the first end row then sees the whole table.
template <typename Row, size_t N, typename IsEnd>
constexpr bool EndsWithItsOnlyEndRow(const Row (&rows)[N], IsEnd isEnd) {
  for (size_t i = 0; i + 1 < N; ++i) {
    if (isEnd(rows[i])) return false;
  }
  return isEnd(rows[N - 1]);
}

#endif
