#pragma once
// The fixed texts of the film panels.

namespace korva::msg {

// What a handler raised that is no exception object.
inline constexpr char PanelsUnknownError[] = "Unknown error";

} // namespace korva::msg
