#pragma once
// The model the record-exchange tests and the record-XML fuzz target share.
#include "modellang/model/wcPrograms.h"

namespace korva::test {

// PAZ with a value of every kind; ESA owned by PAZ; NODO owning itself; MED,
// whose name is its key, linked to PAZ through PAZMED, which allows duplicates.
struct Model {
    modellang::TwcProgram p;
    modellang::TwcTable *paz, *esa, *nodo, *med;
    modellang::TwcTableMultiRel* link;
    modellang::TwcTable* solo;
    Model() {
        p.SetNome("P");
        paz = p.AddTable("PAZ");
        paz->AddField("NOME", modellang::tpString, 40, true)->SetEtichetta("Nome paziente");
        paz->AddField("PESO", modellang::tpDecimal, 2, false);
        paz->AddField("NOTE", modellang::tpBinary, 0, false);
        paz->AddField("NATO", modellang::tpDate, 0, false);
        paz->AddField("ORA", modellang::tpTime, 0, false);
        paz->AddField("ALTEZZA", modellang::tpFloat, 0, false);
        paz->AddField("ATTIVO", modellang::tpBoolean, 0, false);
        esa = p.AddTable("ESA");
        esa->AddRelation("PAZ", "PAZ", modellang::reOwnerChild, true)->SetEtichetta("Paziente");
        esa->AddField("DESCR", modellang::tpString, 80, false);
        nodo = p.AddTable("NODO");
        nodo->AddField("NOME", modellang::tpString, 20, false);
        nodo->AddRelation("PADRE", "NODO", modellang::reOwnerChild, false);
        med = p.AddTable("MED");
        med->AddField("NOME", modellang::tpString, 20, false);
        med->AddIndiceOnField("NOME", true, true);
        link = p.AddTableMultiRel("PAZMED", "PAZ", "MED");
        link->SetWithDuplicate(true);
        solo = p.AddTable("SOLO");
    }
};

}  // namespace korva::test
