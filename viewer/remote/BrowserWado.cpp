/*
 * The remote archive's study driver. OpenQuery posts the filter and page as form fields to the
 * archive's study list, parses the XML reply into FXml and leaves a cursor on its first STUDY
 * element. Each NextStudio call copies one element's attributes into a record and moves the cursor
 * on. CloseQuery drops the reply. The cursor nodes point into FXml, so they are only meaningful
 * between a successful OpenQuery and the next CloseQuery or OpenQuery. LoadStudy hands the whole
 * study to LoadStudyFromRemote.
 */
#include "viewer/remote/BrowserWado.h"

#include "viewer/remote/RemoteModes.h"
#include "viewer/remote/RemoteSession.h"

namespace korva {

bool LoadRemoteXml(pugi::xml_document& doc, const std::string& text) {
    // parse_default leaves DOCTYPE unparsed and expands no declared entities.
    const unsigned options = pugi::parse_default & ~pugi::parse_doctype;
    // The parse result converts to true only when its status is ok. encoding_auto lets pugixml
    // pick the encoding from a byte-order mark or the XML declaration.
    return static_cast<bool>(doc.load_buffer(text.data(), text.size(), options, pugi::encoding_auto));
}

// A caller's document receives every reply and is not owned here; without one, the replies go to
// FOwnXml.
TBrowserWado::TBrowserWado(pugi::xml_document* xml) : FXml(xml ? xml : &FOwnXml) {}

// Starts from the session's own fields and appends a filter field only when its text is not empty.
// A negative filtro_n_giorni sends no day field. For example, Cognome "ROSSI" with everything else
// empty, filtro_n_giorni -1, page 2 and 20 per page adds "fil_Cognome=ROSSI", "page=2" and
// "study_for_page=20".
TFormFields TBrowserWado::QueryFields(const TRecordStudy& f, int32_t page, int32_t nStudyForPage) const {
    TFormFields fields = FSession.Fields();
    auto add = [&fields](const char* name, const std::string& value) {
        if (!value.empty()) fields.push_back(std::string(name) + "=" + value);
    };
    add("fil_PatID", f.PatientId);
    add("fil_Cognome", f.Cognome);
    add("fil_Nome", f.Nome);
    add("fil_DataNascita", f.DataNascita);
    add("fil_DataStudio", f.DataStudio);
    add("fil_AccessionNumber", f.AccessionNumber);
    add("fil_Modality", f.Modalities);
    add("fil_MedicoRef", f.MedicoRefertante);
    if (f.filtro_n_giorni >= 0) fields.push_back("fil_nDataGiorni=" + std::to_string(f.filtro_n_giorni));
    add("fil_STUDYUID", f.StudyUID);
    add("fil_Description", f.Descrizione);
    fields.push_back("page=" + std::to_string(page));
    fields.push_back("study_for_page=" + std::to_string(nStudyForPage));
    return fields;
}

int32_t TBrowserWado::OpenQuery(const TRecordStudy& filtro, int32_t& page, int32_t nStudyForPage) {
    THttpReply reply;
    try {
        reply = FSession.Post("/remote_studies", QueryFields(filtro, page, nStudyForPage));
    } catch (const ERemoteTransport& e) {
        // On a transport failure the user sees the error with the host and port, and 0 pages are
        // returned without touching the document or the cursor.
        RemoteUi().ShowMessage(std::string(e.what()) + msg::RemoteHostLine + FSession.Host + msg::RemotePortLine +
                               std::to_string(FSession.Port));
        return 0;
    }
    int32_t code = 0;
    // An error reply ends the session, with the expired-session text when its code is
    // ErrSessionExpired and the generic one otherwise.
    if (IsErrReply(reply.Body, code)) FatalSession(code == ErrSessionExpired ? "msgSessionExpire" : "errSession");
    FActive = LoadRemoteXml(*FXml, reply.Body);
    node = FActive ? FXml->child("LISTSTUDIES") : pugi::xml_node();
    // Text that is not XML, or XML without LISTSTUDIES, gives page 0, no cursor and 0 pages.
    if (!node) {
        page = 0;
        nodeStudy = {};
        return 0;
    }
    // The page is written back from the reply, so the caller sees the page the archive served; a
    // missing attribute reads as 0.
    page = node.attribute("page").as_int(0);
    nodeStudy = node.child("STUDY");
    return node.attribute("pages").as_int(0);
}

bool TBrowserWado::NextStudio(TRecordStudy& s) {
    // Returns false once the cursor is past the last STUDY, or when no reply is loaded.
    if (!FActive || !nodeStudy) return false;
    const pugi::xml_node n = nodeStudy;
    // A missing attribute leaves its field empty, and the integer attributes below read as 0.
    auto text = [&n](const char* name, std::string& field) { field = n.attribute(name).as_string(); };
    text("paziente_id", s.PatientId);
    text("cognome", s.Cognome);
    text("nome", s.Nome);
    text("data_nascita", s.DataNascita);
    text("eta", s.Eta);
    text("sesso", s.Sesso);
    text("data_studio", s.DataStudio);
    text("ora_studio", s.OraStudio);
    text("study_id", s.StudyId);
    text("accession_number", s.AccessionNumber);
    text("modalities", s.Modalities);
    text("descrizione", s.Descrizione);
    text("medico_refertante", s.MedicoRefertante);
    text("instance_uid", s.StudyUID);
    text("nSeries", s.nSerie);
    text("nInstances", s.nInstance);
    s.Index = n.attribute("id").as_int(0);
    s.IsNote = n.attribute("isnote").as_int(0);
    s.IsReferto = n.attribute("isreferto").as_int(0);
    // Skips sibling elements of other names; after the last STUDY the cursor is null, so the next
    // call returns false.
    nodeStudy = nodeStudy.next_sibling("STUDY");
    return true;
}

std::optional<std::string> TBrowserWado::LoadStudy(TListImage& list, const TRecordStudy& study,
                                                   const TProgress& progress) {
    LoadStudyFromRemote(FSession, list, study, progress);
    return study.StudyUID;
}

void TBrowserWado::CloseQuery() {
    // The document is reset only while a parsed reply is active.
    if (FActive) FXml->reset();
    FActive = false;
    nodeStudy = {};
}

} // namespace korva
