// The application title: the caption of the plain message box and of the error box, never of the window.
#pragma once

inline constexpr const char *kApplicationTitle = "Kelvor_BMP批量JPEG转换";
