#pragma once
// The fixed texts the print library's exports return to the host.

namespace korva::msg {

// A call that needs the composer window before SW_Init made it.
inline constexpr char SheetworkNoWindow[] = "The composer window does not exist: SW_Init first";
inline constexpr char SheetworkNoQtApplication[] = "The composer needs the host's Qt application";
inline constexpr char SheetworkNoParams[] = "No parameter record";

} // namespace korva::msg
