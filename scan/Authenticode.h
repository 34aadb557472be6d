// The embedded-signature test: does a file carry an Authenticode signature (a PKCS #7 signed-data
// block in a PE image's security directory) whose first signer's certificate is present in the
// signature and has a display name?
//
// PE files are Windows executables and libraries, and EFI binaries such as shim and GRUB on a
// Linux system. The signature is not validated: no trust chain, time stamp, revocation or hash
// check, so a file changed after it was signed, or signed by an untrusted or expired certificate,
// still counts as signed. Only the headers and the signature block are read.
//
// The structures read, all little-endian:
//   DOS header, at 0:
//     OFFSET  SIZE  FIELD
//     0       2     e_magic      "MZ"
//     60      4     e_lfanew     file offset of the PE signature
//   At e_lfanew:
//     0       4     signature    "PE\0\0"
//     4       20    COFF header; SizeOfOptionalHeader (u16) at 4 + 16
//     24      ...   optional header
//   Optional header:
//     0       2     Magic        0x10B (PE32) or 0x20B (PE32+)
//     92/108  4     NumberOfRvaAndSizes (PE32 / PE32+)
//     96/112  8*n   data directories {VirtualAddress u32, Size u32}; entry 4 is the security
//                   directory, whose VirtualAddress is a file offset, not an RVA
//   The security directory: WIN_CERTIFICATE entries, each aligned to 8 bytes:
//     0       4     dwLength          length of the entry, header included
//     4       2     wRevision         0x0100 or 0x0200
//     6       2     wCertificateType  2 = WIN_CERT_TYPE_PKCS_SIGNED_DATA
//     8       ...   bCertificate      DER PKCS #7 ContentInfo (signedData)
#pragma once

#include <cstdint>
#include <string>

// True when the PE file at the path carries an Authenticode signature whose first signer's
// certificate (found by issuer and serial number among the signature's certificates) has a
// non-empty display name: its subject's common name, else its first subject entry. False for every
// other file, for a file that cannot be opened, is not a regular file, is empty, is cut short or
// has a damaged signature block. Symbolic links are not followed. Never throws.
bool issigned(const std::string& path);

// The same test over an open file of the given size (read with pread; the file position is not
// used).
bool issignedfd(int fd, std::int64_t size);
