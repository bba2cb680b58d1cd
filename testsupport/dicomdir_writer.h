#pragma once
// DICOMDIR files written from a list of directory records whose links are
// indexes into the list, in explicit VR little endian with defined lengths:
// the tests and benchmarks make directories of any shape with it, damaged
// ones included (several records pointing at one list).
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace korva::test {

// An element with a 16-bit length (the short VRs), padded to even length.
inline void DirElement(std::string& b, uint16_t g, uint16_t e, const char* vr, std::string v) {
    auto put16 = [&](uint16_t x) { b.push_back(static_cast<char>(x & 0xFF)), b.push_back(static_cast<char>(x >> 8)); };
    put16(g);
    put16(e);
    b.append(vr, 2);
    if (v.size() & 1) v.push_back(std::strcmp(vr, "UI") == 0 ? '\0' : ' ');
    put16(static_cast<uint16_t>(v.size()));
    b += v;
}
inline std::string DirU32(uint32_t x) {
    const char b[4] = {static_cast<char>(x & 0xFF), static_cast<char>(x >> 8 & 0xFF), static_cast<char>(x >> 16 & 0xFF),
                       static_cast<char>(x >> 24)};
    return std::string(b, 4);
}
inline std::string DirU16(uint16_t x) { return DirU32(x).substr(0, 2); }

// One directory record: its type (0004,1430), the rest of its elements, and
// the indexes of the next record of its level and of its first lower record
// (-1: none).
struct TDirRecord {
    std::string type, body;
    int next = -1, lower = -1;
};

// The bytes of a DICOMDIR whose first root record is records[first] (-1: none)
// and last root record records[last].
inline std::string DicomDirBytes(const std::vector<TDirRecord>& records, int first, int last) {
    auto item = [](const TDirRecord& r, uint32_t next, uint32_t lower) {
        std::string b;
        DirElement(b, 0x0004, 0x1400, "UL", DirU32(next));
        DirElement(b, 0x0004, 0x1410, "US", DirU16(0xFFFF));
        DirElement(b, 0x0004, 0x1420, "UL", DirU32(lower));
        DirElement(b, 0x0004, 0x1430, "CS", r.type);
        b += r.body;
        return std::string("\xFE\xFF\x00\xE0", 4) + DirU32(static_cast<uint32_t>(b.size())) + b;
    };
    std::string m = std::string("\x02\x00\x01\x00OB\0\0", 8) + DirU32(2) + std::string("\0\1", 2);
    DirElement(m, 0x0002, 0x0002, "UI", "1.2.840.10008.1.3.10");
    DirElement(m, 0x0002, 0x0003, "UI", "1.2.3.4.5");
    DirElement(m, 0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
    DirElement(m, 0x0002, 0x0012, "UI", "1.2.3.4.6");
    std::string head = std::string(128, '\0') + "DICM";
    DirElement(head, 0x0002, 0x0000, "UL", DirU32(static_cast<uint32_t>(m.size())));
    head += m;
    DirElement(head, 0x0004, 0x1130, "CS", "KORVATEST");
    const size_t firstAt = head.size() + 8;  // value of (0004,1200)
    DirElement(head, 0x0004, 0x1200, "UL", DirU32(0));
    DirElement(head, 0x0004, 0x1202, "UL", DirU32(0));
    DirElement(head, 0x0004, 0x1212, "US", DirU16(0));
    // Item sizes do not depend on the offsets.
    std::vector<uint32_t> off(records.size());
    size_t pos = head.size() + 12;
    for (size_t i = 0; i < records.size(); ++i) {
        off[i] = static_cast<uint32_t>(pos);
        pos += item(records[i], 0, 0).size();
    }
    auto at = [&](int i) { return i < 0 ? 0u : off[static_cast<size_t>(i)]; };
    std::string seq;
    for (const TDirRecord& r : records) seq += item(r, at(r.next), at(r.lower));
    std::memcpy(&head[firstAt], DirU32(at(first)).data(), 4);
    std::memcpy(&head[firstAt + 12], DirU32(at(last)).data(), 4);
    return head + std::string("\x04\x00\x20\x12SQ\0\0", 8) + DirU32(static_cast<uint32_t>(seq.size())) + seq;
}

// Links the records named by v into one level; its first record (-1: none).
inline int ChainDirRecords(std::vector<TDirRecord>& records, const std::vector<int>& v) {
    for (size_t i = 0; i + 1 < v.size(); ++i) records[static_cast<size_t>(v[i])].next = v[i + 1];
    return v.empty() ? -1 : v[0];
}

// Where the parents of a shared list lead into it: all to its first record,
// or each to a record of its own (parent i of n to child i * children / n),
// in the list's order or against it.
enum class TListEntry { First, Middle, MiddleReversed };

// Directory records with the first and last of their root level.
struct TDirRecords {
    std::vector<TDirRecord> records;
    int first = -1, last = -1;
};

// Patients, each pointing into one shared list of studies, each pointing into
// one shared list of series, each pointing into one shared list of images (the
// damaged shape that lists n studies of n series, not n x n). The records are
// the images, then the series, the studies and the patients. Series i has
// modality(i), by default CT and MR in turn (empty: the element is empty).
inline TDirRecords SharedListsRecords(int n, int images, TListEntry entry = TListEntry::First,
                                      const std::function<std::string(int)>& modality = {}) {
    std::vector<TDirRecord> r;
    auto level = [&](const char* type, int count, const std::function<void(std::string&, int)>& body) {
        std::vector<int> v;
        for (int i = 0; i < count; ++i) {
            v.push_back(static_cast<int>(r.size()));
            TDirRecord rec{type, {}};
            body(rec.body, i);
            r.push_back(std::move(rec));
        }
        return v;
    };
    const auto imgs = level("IMAGE", images, [](std::string& b, int i) {
        DirElement(b, 0x0004, 0x1500, "CS", "IMG\\I" + std::to_string(i));
        DirElement(b, 0x0004, 0x1510, "UI", "1.2.840.10008.5.1.4.1.1.2");
        DirElement(b, 0x0004, 0x1511, "UI", "1.2.826.0.1.3680043.9.7391.5." + std::to_string(i));
        DirElement(b, 0x0020, 0x0013, "IS", std::to_string(i + 1));
    });
    const auto series = level("SERIES", n, [&modality](std::string& b, int i) {
        DirElement(b, 0x0008, 0x0060, "CS", modality ? modality(i) : i % 2 ? "MR" : "CT");
        DirElement(b, 0x0020, 0x000E, "UI", "1.2.826.0.1.3680043.9.7391.4." + std::to_string(i));
        DirElement(b, 0x0020, 0x0011, "IS", std::to_string(i + 1));
    });
    const auto studies = level("STUDY", n, [](std::string& b, int i) {
        DirElement(b, 0x0008, 0x0020, "DA", "20240131");
        DirElement(b, 0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.9.7391.3." + std::to_string(i));
    });
    const auto patients = level("PATIENT", n, [](std::string& b, int i) {
        DirElement(b, 0x0010, 0x0010, "PN", "SHARED^" + std::to_string(i));
        DirElement(b, 0x0010, 0x0020, "LO", "P" + std::to_string(i));
    });
    // The parents lead into the children's list, chained in order.
    auto share = [&](const std::vector<int>& parents, const std::vector<int>& children) {
        ChainDirRecords(r, children);
        const size_t count = children.size(), np = parents.size();
        for (size_t i = 0; i < np && count > 0; ++i) {
            size_t at = entry == TListEntry::First ? 0 : i * count / np;
            if (entry == TListEntry::MiddleReversed) at = count - 1 - at;
            r[static_cast<size_t>(parents[i])].lower = children[at];
        }
    };
    share(series, imgs);
    share(studies, series);
    share(patients, studies);
    const int first = ChainDirRecords(r, patients);
    return {std::move(r), first, patients.back()};
}

// The bytes of the DICOMDIR of SharedListsRecords.
inline std::string SharedListsDicomDir(int n, int images, TListEntry entry = TListEntry::First) {
    const TDirRecords d = SharedListsRecords(n, images, entry);
    return DicomDirBytes(d.records, d.first, d.last);
}

} // namespace korva::test
