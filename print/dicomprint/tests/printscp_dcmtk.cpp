// A small print SCP on DCMTK's network library, for the tests only: it
// accepts greyscale and colour print management, answers film sessions, film
// boxes, image boxes and print actions with the statuses it is told, saves
// every film box and image box data set it receives, and writes one line per
// operation to events.txt. It can also reject every association or answer a
// film box with fewer image boxes than the film has (--reject-as gives the
// rejection's result, source and reason). With --discard it saves
// no data set (the print benchmark's peer, which must not measure a disk).
//
//   korva_test_printscp --port N --out DIR [--reject] [--reject-as R,S,D] [--discard] [--boxes N]
//                       [--status session|film|box|action=HEX]...
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace {

// Filled once by main from the command line and read by every handler.
struct Options {
    int port = 0;
    std::string out;
    bool reject = false;
    int rejectAs[3] = {1, 1, 7};  // permanent, service user, called AE title not recognised
    bool discard = false;
    int boxes = -1;  // -1: as many as the film has; 0: no sequence at all
    // Keyed by "session", "film", "box" or "action"; an operation that is not listed answers 0.
    std::map<std::string, Uint16> status;
};

Options opt;
std::ofstream events;
// Bumped by NewUid and HandleSet; it makes UIDs unique within one run and numbers the saved file
// names.
int counter = 0;

Uint16 StatusOf(const std::string& op) {
    auto it = opt.status.find(op);
    return it == opt.status.end() ? 0 : it->second;
}

// endl flushes each line, so a test reading events.txt while the SCP runs sees every event already
// written.
void Event(const std::string& line) {
    events << line << std::endl;
}

std::string NewUid(const char* kind) { return "1.2.826.0.1.3680043.2.1125.9." + std::string(kind) + "." + std::to_string(++counter); }

void SaveDataset(DcmDataset* ds, const std::string& name) {
    if (!ds || opt.discard) return;
    DcmFileFormat ff(ds);
    ff.saveFile((opt.out + "/" + name).c_str(), EXS_LittleEndianExplicit);
}

// Returns an empty string when id names no accepted presentation context.
std::string AbstractSyntax(T_ASC_Association* assoc, T_ASC_PresentationContextID id) {
    T_ASC_PresentationContext pc;
    if (ASC_findAcceptedPresentationContext(assoc->params, id, &pc).bad()) return "";
    return pc.abstractSyntax;
}

// On success the receive may update id; on failure this returns NULL, and the handler then treats
// the request as having no data set.
DcmDataset* ReceiveData(T_ASC_Association* assoc, T_ASC_PresentationContextID& id) {
    DcmDataset* ds = NULL;
    if (DIMSE_receiveDataSetInMemory(assoc, DIMSE_BLOCKING, 0, &id, &ds, NULL, NULL).bad()) return NULL;
    return ds;
}

// A film session and a film box are told apart by the affected SOP class, and each takes its own
// status. The saved file number follows the counter after the UIDs: with counter at 1, a film UID
// makes it 2, four box UIDs make it 6, and the file is filmbox_6.dcm.
void HandleCreate(T_ASC_Association* assoc, T_ASC_PresentationContextID id, T_DIMSE_N_CreateRQ& rq) {
    DcmDataset* ds = rq.DataSetType == DIMSE_DATASET_PRESENT ? ReceiveData(assoc, id) : NULL;
    const bool session = std::strcmp(rq.AffectedSOPClassUID, UID_BasicFilmSessionSOPClass) == 0;
    const bool hasInstance = (rq.opts & O_NCREATE_AFFECTEDSOPINSTANCEUID) != 0;
    const Uint16 status = StatusOf(session ? "session" : "film");
    const std::string uid = NewUid(session ? "S" : "F");
    DcmDataset rspDs;
    bool withData = false;
    if (session) {
        Event("N-CREATE session instance=" + std::string(hasInstance ? "given" : "absent"));
        SaveDataset(ds, "session_" + std::to_string(counter) + ".dcm");
    } else {
        OFString format;
        if (ds) ds->findAndGetOFStringArray(DCM_ImageDisplayFormat, format);
        int cols = 1, rows = 1;
        // A format that is missing or does not match leaves 1,1; for example "STANDARD\2,3" gives
        // 2 columns and 3 rows, so 6 boxes.
        std::sscanf(format.c_str(), "STANDARD\\%d,%d", &cols, &rows);
        const int n = opt.boxes < 0 ? cols * rows : opt.boxes;
        // Box references use colour or greyscale image box classes depending on the meta SOP class
        // the context was accepted for.
        const bool color = AbstractSyntax(assoc, id) == UID_BasicColorPrintManagementMetaSOPClass;
        for (int i = 0; i < n; ++i) {
            DcmItem* item = new DcmItem();
            item->putAndInsertString(DCM_ReferencedSOPClassUID,
                                     color ? UID_BasicColorImageBoxSOPClass : UID_BasicGrayscaleImageBoxSOPClass);
            item->putAndInsertString(DCM_ReferencedSOPInstanceUID, NewUid("B").c_str());
            rspDs.insertSequenceItem(DCM_ReferencedImageBoxSequence, item);
        }
        // With zero boxes the response carries no data set, so no Referenced Image Box Sequence is
        // sent.
        withData = n > 0;
        Event("N-CREATE film format=" + std::string(format.c_str()) + " boxes=" + std::to_string(n));
        SaveDataset(ds, "filmbox_" + std::to_string(counter) + ".dcm");
    }
    delete ds;
    T_DIMSE_Message rsp;
    // Zeroed so that option bits and fields not set below start cleared.
    std::memset(&rsp, 0, sizeof rsp);
    rsp.CommandField = DIMSE_N_CREATE_RSP;
    T_DIMSE_N_CreateRSP& r = rsp.msg.NCreateRSP;
    r.MessageIDBeingRespondedTo = rq.MessageID;
    OFStandard::strlcpy(r.AffectedSOPClassUID, rq.AffectedSOPClassUID, sizeof r.AffectedSOPClassUID);
    OFStandard::strlcpy(r.AffectedSOPInstanceUID, uid.c_str(), sizeof r.AffectedSOPInstanceUID);
    // A configured status is sent with the data set still attached.
    r.DimseStatus = status;
    r.DataSetType = withData ? DIMSE_DATASET_PRESENT : DIMSE_DATASET_NULL;
    r.opts = O_NCREATE_AFFECTEDSOPCLASSUID | O_NCREATE_AFFECTEDSOPINSTANCEUID;
    DIMSE_sendMessageUsingMemoryData(assoc, id, &rsp, NULL, withData ? &rspDs : NULL, NULL, NULL);
}

// Every N-SET is logged and saved as an image box, whatever its SOP class.
void HandleSet(T_ASC_Association* assoc, T_ASC_PresentationContextID id, T_DIMSE_N_SetRQ& rq) {
    DcmDataset* ds = rq.DataSetType == DIMSE_DATASET_PRESENT ? ReceiveData(assoc, id) : NULL;
    Event("N-SET " + std::string(rq.RequestedSOPClassUID));
    SaveDataset(ds, "imagebox_" + std::to_string(++counter) + ".dcm");
    delete ds;
    T_DIMSE_Message rsp;
    std::memset(&rsp, 0, sizeof rsp);
    rsp.CommandField = DIMSE_N_SET_RSP;
    T_DIMSE_N_SetRSP& r = rsp.msg.NSetRSP;
    r.MessageIDBeingRespondedTo = rq.MessageID;
    OFStandard::strlcpy(r.AffectedSOPClassUID, rq.RequestedSOPClassUID, sizeof r.AffectedSOPClassUID);
    OFStandard::strlcpy(r.AffectedSOPInstanceUID, rq.RequestedSOPInstanceUID, sizeof r.AffectedSOPInstanceUID);
    r.DimseStatus = StatusOf("box");
    r.DataSetType = DIMSE_DATASET_NULL;
    r.opts = O_NSET_AFFECTEDSOPCLASSUID | O_NSET_AFFECTEDSOPINSTANCEUID;
    DIMSE_sendMessageUsingMemoryData(assoc, id, &rsp, NULL, NULL, NULL, NULL);
}

// Any data set in the action is read so the stream stays in step, then discarded.
void HandleAction(T_ASC_Association* assoc, T_ASC_PresentationContextID id, T_DIMSE_N_ActionRQ& rq) {
    DcmDataset* ds = rq.DataSetType == DIMSE_DATASET_PRESENT ? ReceiveData(assoc, id) : NULL;
    delete ds;
    Event("N-ACTION " + std::string(rq.RequestedSOPClassUID));
    T_DIMSE_Message rsp;
    std::memset(&rsp, 0, sizeof rsp);
    rsp.CommandField = DIMSE_N_ACTION_RSP;
    T_DIMSE_N_ActionRSP& r = rsp.msg.NActionRSP;
    r.MessageIDBeingRespondedTo = rq.MessageID;
    OFStandard::strlcpy(r.AffectedSOPClassUID, rq.RequestedSOPClassUID, sizeof r.AffectedSOPClassUID);
    OFStandard::strlcpy(r.AffectedSOPInstanceUID, rq.RequestedSOPInstanceUID, sizeof r.AffectedSOPInstanceUID);
    r.ActionTypeID = rq.ActionTypeID;
    r.DimseStatus = StatusOf("action");
    r.DataSetType = DIMSE_DATASET_NULL;
    r.opts = O_NACTION_AFFECTEDSOPCLASSUID | O_NACTION_AFFECTEDSOPINSTANCEUID | O_NACTION_ACTIONTYPEID;
    DIMSE_sendMessageUsingMemoryData(assoc, id, &rsp, NULL, NULL, NULL, NULL);
}

// Serves one association until the peer releases or aborts, a receive fails, or an unsupported
// command arrives.
void Serve(T_ASC_Association* assoc) {
    for (;;) {
        T_DIMSE_Message m;
        T_ASC_PresentationContextID id = 0;
        DcmDataset* detail = NULL;
        OFCondition c = DIMSE_receiveCommand(assoc, DIMSE_BLOCKING, 0, &id, &m, &detail);
        delete detail;
        // The release is acknowledged before returning, so the peer sees it completed.
        if (c == DUL_PEERREQUESTEDRELEASE) {
            Event("RELEASE");
            ASC_acknowledgeRelease(assoc);
            return;
        }
        if (c == DUL_PEERABORTEDASSOCIATION) {
            Event("ABORT");
            return;
        }
        if (c.bad()) {
            Event("BROKEN");
            ASC_abortAssociation(assoc);
            return;
        }
        // Commands not listed here, such as N-DELETE, are logged as UNEXPECTED and abort the
        // association.
        switch (m.CommandField) {
        case DIMSE_C_ECHO_RQ: DIMSE_sendEchoResponse(assoc, id, &m.msg.CEchoRQ, STATUS_Success, NULL); break;
        case DIMSE_N_CREATE_RQ: HandleCreate(assoc, id, m.msg.NCreateRQ); break;
        case DIMSE_N_SET_RQ: HandleSet(assoc, id, m.msg.NSetRQ); break;
        case DIMSE_N_ACTION_RQ: HandleAction(assoc, id, m.msg.NActionRQ); break;
        default:
            Event("UNEXPECTED");
            ASC_abortAssociation(assoc);
            return;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // v is empty when an option is the last argument, so it parses as 0 or as an empty string.
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--port") opt.port = std::atoi(v), ++i;
        else if (a == "--out") opt.out = v, ++i;
        else if (a == "--boxes") opt.boxes = std::atoi(v), ++i;
        else if (a == "--reject") opt.reject = true;
        else if (a == "--reject-as") {
            // Rejection is turned on only when all three numbers parse; text that does not parse
            // turns off an earlier --reject.
            opt.reject = std::sscanf(v, "%d,%d,%d", &opt.rejectAs[0], &opt.rejectAs[1], &opt.rejectAs[2]) == 3;
            ++i;
        }
        else if (a == "--discard") opt.discard = true;
        else if (a == "--status") {
            const std::string s = v;
            const size_t eq = s.find('=');
            // The value is read as hexadecimal: "film=0107" stores 0x0107 under "film".
            opt.status[s.substr(0, eq)] = Uint16(std::strtoul(s.substr(eq + 1).c_str(), NULL, 16));
            ++i;
        }
    }
    // The --out directory must already exist; the file is only opened here, not created with its
    // directory.
    events.open(opt.out + "/events.txt");
    T_ASC_Network* net = NULL;
    // Exits with 1 when the listening socket cannot be set up.
    if (ASC_initializeNetwork(NET_ACCEPTOR, opt.port, 30, &net).bad()) return 1;
    const char* syntaxes[] = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};
    const char* classes[] = {UID_VerificationSOPClass, UID_BasicGrayscalePrintManagementMetaSOPClass,
                             UID_BasicColorPrintManagementMetaSOPClass};
    for (;;) {
        T_ASC_Association* assoc = NULL;
        // A failed receive is cleaned up and the loop goes back to waiting for the next peer.
        if (ASC_receiveAssociation(net, &assoc, ASC_DEFAULTMAXPDU).bad()) {
            ASC_dropAssociation(assoc);
            ASC_destroyAssociation(&assoc);
            continue;
        }
        if (opt.reject) {
            // The reason packs the source into the high byte: with the defaults 1,1,7 it becomes
            // 1<<8|7, which is 0x0107.
            T_ASC_RejectParameters rej = {T_ASC_RejectParametersResult(opt.rejectAs[0]),
                                          T_ASC_RejectParametersSource(opt.rejectAs[1]),
                                          T_ASC_RejectParametersReason(opt.rejectAs[1] << 8 | opt.rejectAs[2])};
            Event("REJECT");
            ASC_rejectAssociation(assoc, &rej);
        } else {
            // Accepts verification and both print meta classes, preferring explicit over implicit
            // little endian.
            ASC_acceptContextsWithPreferredTransferSyntaxes(assoc->params, classes, 3, syntaxes, 2);
            if (ASC_acknowledgeAssociation(assoc).good()) {
                Event("ASSOCIATE");
                Serve(assoc);
            }
        }
        // Associations are served one at a time; each one is dropped and freed before the next is
        // accepted.
        ASC_dropSCPAssociation(assoc);
        ASC_destroyAssociation(&assoc);
    }
}
