#pragma once
// The study driver of the remote archive: one page of studies matching the
// browser's filter, read from the archive's XML study list. Series of a remote
// study are not listed (a study is retrieved or loaded whole).
#include <cstdint>
#include <string>

#include <pugixml.hpp>

#include "viewer/DicomDir.h"
#include "viewer/remote/RemoteHttp.h"
#include "viewer/remote/RemoteSession.h"

namespace korva {

// Parses XML text as the remote client reads every reply: no DOCTYPE, no
// entities beyond the predefined ones. False when the text is not XML.
bool LoadRemoteXml(pugi::xml_document& doc, const std::string& text);

class TBrowserWado : public TBrowserDriver {
public:
    // xml: the browser's document, which receives each reply; the driver's own
    // when none is given.
    explicit TBrowserWado(pugi::xml_document* xml = nullptr);

    int32_t OpenQuery(const TRecordStudy& filtro, int32_t& page, int32_t nStudyForPage) override;
    bool NextStudio(TRecordStudy& studio) override;
    void CloseQuery() override;
    void GetSerie(const std::string&, int32_t, TArrayRecordSerie&) override {}
    // The archive's object list of the study (remote links; LoadStudyFromRemote).
    std::optional<std::string> LoadStudy(TListImage& list, const TRecordStudy& study,
                                         const TProgress& progress) override;

    // The form fields of a query, in the order sent.
    TFormFields QueryFields(const TRecordStudy& filtro, int32_t page, int32_t nStudyForPage) const;

    // The archive and the login the queries and loads go to.
    TRemoteSession FSession;

private:
    pugi::xml_document FOwnXml;
    pugi::xml_document* FXml;
    bool FActive = false;
    pugi::xml_node node;
    pugi::xml_node nodeStudy;
};

} // namespace korva
