// Colours and fonts as the window describes them: colour values of the old platform and a
// font given by name and height, which the layer maps to what the desktop has.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace forms {

// A colour: 0x00BBGGRR for a fixed colour, or 0xFF0000nn for the system colour number nn,
// which the layer takes from the desktop's palette.
using TColor = std::uint32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clWindowText = 0xFF000008;
inline constexpr TColor clBtnFace = 0xFF00000F;
inline constexpr TColor clHighlight = 0xFF00000D;
inline constexpr TColor clHighlightText = 0xFF00000E;
inline constexpr TColor clBtnText = 0xFF000012;
inline constexpr TColor clWindow = 0xFF000005;

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned; // an OR of TFontStyle bits; 0 is no style

// A font as the description gives it. Height < 0 is the character height in pixels at the
// form's PixelsPerInch (-11 at 96 is 8 points); names the desktop lacks fall back to its
// default sans-serif. Every change calls OnChange, by which the owning control repaints.
class TFont {
public:
    const std::string &Name() const { return name_; }
    void SetName(std::string name);
    int Height() const { return height_; }
    void SetHeight(int height);
    TColor Color() const { return color_; }
    void SetColor(TColor color);
    TFontStyles Style() const { return style_; }
    void SetStyle(TFontStyles style);
    // Copies name, height, colour and style (not OnChange), then calls OnChange once.
    void Assign(const TFont &other);

    std::function<void()> OnChange;

private:
    void Changed();

    std::string name_ = "MS Sans Serif";
    int height_ = -11;
    TColor color_ = clWindowText;
    TFontStyles style_ = 0;
};

} // namespace forms
