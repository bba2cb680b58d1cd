#pragma once
// The offsets by which a directory's records lead to one another: (0004,1200)
// and (0004,1202) of the data set, (0004,1400), (0004,1420) and (0004,1504) of
// each record of (0004,1220). Each counts bytes from the first byte of the
// file and names the record whose item header stands there. Written in
// another transfer syntax or with other item lengths, the records move: the
// file writer sets every offset to where its record is written.
#include <cstdint>
#include <optional>
#include <vector>

#include "dicom/Dataset.h"

namespace korva::codec {

class TDirectoryLinks {
public:
    // The offsets of ds and the records they lead to, found by the positions
    // the records were read at (itemBase: where the file began in that
    // stream); nothing when ds has no offset to keep. Records made in memory
    // (none read) were given offsets for the file being written: Relink finds
    // them where they will stand. Raises, naming the offset, when one leads
    // to no record of the sequence or is no single UL value (written
    // unchanged, it would lead into other bytes of the file), or when two
    // records stand at one place.
    static std::optional<TDirectoryLinks> Find(TDataset& ds, int64_t itemBase);

    // Where each record of ds's (0004,1220) will stand, from the file's first
    // byte, when ds is written at dataSetAt with these arguments.
    static std::vector<int64_t> Places(TDataset& ds, int64_t dataSetAt, uint8_t codeSyntax, bool SQLengthEsplicito,
                                       bool InsertLengthGroup, uint32_t lenDati);

    // Before ds is written at dataSetAt bytes from the file's first byte with
    // these arguments: sets every offset to where its record will stand
    // (raising, as Find does, for one that leads to no record, and as
    // CheckTree does), and
    // each record's position to that place (from itemBase), so that the
    // offsets and the records agree for the next write as well.
    void Relink(TDataset& ds, int64_t itemBase, int64_t dataSetAt, uint8_t codeSyntax, bool SQLengthEsplicito,
                bool InsertLengthGroup, uint32_t lenDati);

private:
    // With every link leading to its record, walked from the data set's
    // first record by each record's next and lower ones: raises naming a
    // record made in memory (a copy among them) that nothing reaches (a
    // multi-referenced record may be reached by (0004,1504), a record not in
    // use need not be), or a record reached twice by way of one made in
    // memory (a copy that kept its source's offsets): a reader would never
    // list it, or list it twice. Records read are left as the file had them.
    void CheckTree() const;

    struct TLink {
        TElement* offset;
        TDataset* record;  // null until laid out, for one made in memory
        uint32_t tag;
        size_t holder;  // 0 the data set, else the record's number from 1
    };
    std::vector<TDataset*> FRecords;
    std::vector<TLink> FLinks;
};

} // namespace korva::codec
