// The program's pictures, compiled in as Qt resources (drawn by resources/draw/draw.sh).
#pragma once

// Resource paths of the pictures. The report writer saves the first three beside a report as
// "logo.png", "document.png" and "visitquillon.png".
inline constexpr char LogoPicture[] = ":/pictures/logo.png";                 // 48 x 48, the product's logo
inline constexpr char DocumentPicture[] = ":/pictures/document.png";         // 24 x 24, a document symbol
inline constexpr char VisitQuillonPicture[] = ":/pictures/visitquillon.png"; // 300 x 55, the maker's banner
inline constexpr char NewAlertPicture[] = ":/pictures/newimg.png";       // 48 x 48, a new snapshot is needed
inline constexpr char VerifyAlertPicture[] = ":/pictures/verifyimg.png"; // 48 x 48, a verification is due
inline constexpr char OkAlertPicture[] = ":/pictures/okimg.png";         // 48 x 48, all is well

// Registers the pictures with Qt's resource system. The library is static, so its resources are
// registered only when something calls this; calling it again does no harm.
void loadPictures();
