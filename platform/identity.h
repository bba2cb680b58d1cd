#pragma once
// The identity under which this system writes DICOM files.

namespace korva {

// Implementation Class UID (0002,0012) of the files we write: "2.25." followed by
// the decimal value of the project's one UUID (d2576324-139c-4f67-b83e-4a14cd4bbb6e),
// so no registered root is needed and no other implementer can collide with it.
inline constexpr char kImplementationClassUid[] = "2.25.279591619758358657937078114940793633646";

static_assert(sizeof(kImplementationClassUid) - 1 <= 64, "a UID holds at most 64 characters");

} // namespace korva
