// Names and texts are code page 932 byte strings, scanned character by
// character: a lead byte followed by a trail byte (0x40-0x7E, 0x80-0xFC) is
// one character, so a 0x5C trail byte as in "\x95\x5C" (表) is never a
// separator; any other byte is a character of its own. Every scan of a name
// in the product and the patch tool steps with isDoubleByteAt, and the
// shared case rule lowers names by it.
#pragma once

// 1 when c is a lead byte of a double-byte character in code page 932.
int isLeadByte(unsigned char c);

// 1 when c can follow a lead byte.
int isTrailByte(unsigned char c);

// 1 when p starts a double-byte character: a lead byte and a byte that can
// follow it. A lead byte before anything else (the end, "/", ".") is a byte
// of its own, so it never hides a separator from a scan.
int isDoubleByteAt(const char* p);

// Lowers name in place with code page 932's rules: ASCII letters, and
// double-byte characters as whole characters (full-width Latin, Greek,
// Cyrillic). A trail byte is never changed on its own. The same table on
// every build, not the system's routines.
void lowerName(char* name);

// Case-insensitive equality by lowerName on copies. Names longer than
// kMaxPath - 1 bytes compare unequal.
int sameName(const char* a, const char* b);
