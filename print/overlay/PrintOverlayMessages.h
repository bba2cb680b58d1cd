#pragma once
// The fixed texts of the film's corner-text models.

namespace korva::msg {

// A models file beyond the bounds of size or lines.
inline constexpr char OverlayConfigTooLarge[] = "File dei modelli overlay troppo grande";

} // namespace korva::msg
