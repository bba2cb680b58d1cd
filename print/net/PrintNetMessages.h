#pragma once
// The fixed texts of the DICOM network layer: the association PDUs, the DIMSE
// messages and the service user. Texts built from values keep their assembly
// where they are raised; these are their fixed parts, byte-exact.

namespace korva::msg {

// Association PDUs as read: Ac... an A-ASSOCIATE-AC, Rq... an A-ASSOCIATE-RQ,
// Rj..., RelRq..., RelRp... and Abort... the other PDUs; the rest are items
// that both kinds of association PDU carry.
inline constexpr char PduEmpty[] = "PDU non può avere lunghezza nulla";
inline constexpr char AcLength[] = "Lunghezza pacchetto non ammessa";
inline constexpr char AcType[] = "Type pacchetto non previsto: atteso ASS-AC";
inline constexpr char AcVersion[] = "Protocol version non supportato";
inline constexpr char AppContextLength[] = "Lunghezza pacchetto App. context Item non ammessa";
inline constexpr char AcAppContextName[] = "Application context name non riconosciuta";
inline constexpr char AcTooManyItems[] = "Count Presentation context della risposta maggiore del necessario";
inline constexpr char AcTooFewItems[] = "Count Presentation context della risposta minore del necessario";
inline constexpr char AssociateLength[] = "Lunghezza pacchetto associate non ammessa";
inline constexpr char AcItemId[] = "Id pres. context item non coincidente";
inline constexpr char AcExpectedTransfer[] = "Atteso item tipo $41 transfer syntax";
inline constexpr char AcUnknownSyntax[] = "Sintassi non esistente";
inline constexpr char UserInfoMissing[] = "User Info Item non presente";
inline constexpr char AcUserInfoLength[] = "Lunghezza pacchetto User Info Item non ammessa";
inline constexpr char MaxLenSize[] = "Lunghezza info item di MaxLenPDU receive è diversa da 4 byte";
inline constexpr char MaxLenMissing[] = "Lunghezza MaxLenPDU receive è nulla";
inline constexpr char AcSyntaxNotSet[] = "Syntax di risposta non settata";
inline constexpr char RqType[] = "Type pacchetto non previsto: atteso ASS-RQ";
inline constexpr char RqVersion[] = "Protocol Version Dicom non supportato";
inline constexpr char RqLength[] = "Lunghezza pacchetto associate non esatta";
inline constexpr char RqAppContextMissing[] = "Application context non presente";
inline constexpr char RqAppContextName[] = "Application Context Dicom non standard";
inline constexpr char RqItemHeader[] = "Lunghezza presentation item non ammessa";
inline constexpr char RqItemBody[] = "Lunghezza presentation item non corretta";
inline constexpr char RqItemShort[] = "Lunghezza presentation item non sufficiente";
inline constexpr char RqNoContext[] = "Nessun presentation context item presente";
inline constexpr char AbstractNoLength[] = "Abstract Syntax Item: lunghezza non presente";
inline constexpr char AbstractMissing[] = "Abstract Syntax Item non presente";
inline constexpr char AbstractLength[] = "Abstract Syntax Item: lunghezza non ammessa";
inline constexpr char TransferNoLength[] = "Transfer Syntax Item: lunghezza non presente";
inline constexpr char TransferMissing[] = "Transfer Syntax Item non presente";
inline constexpr char TransferLength[] = "Transfer Syntax Item: lunghezza non compatibile";
inline constexpr char RqUserInfoHeader[] = "Lunghezza User Info Item non presente";
inline constexpr char RqUserInfoLength[] = "Lunghezza User Info Item non ammessa";
inline constexpr char RqSubItemHeader[] = "Lunghezza variabile in User Info Item non presente";
inline constexpr char RqSubItemLength[] = "Lunghezza variabile in User Info Item non ammessa";
inline constexpr char RjType[] = "Tipo pacchetto diverso da ASS-RJ";
inline constexpr char RelRqType[] = "Tipo pacchetto diverso da REL-RQ";
inline constexpr char RelRpType[] = "Tipo pacchetto diverso da REL-RP";
inline constexpr char AbortType[] = "Tipo pacchetto diverso da Abort";
inline constexpr char RjLength[] = "Lunghezza pacchetto ASS-RJ non esatta";
inline constexpr char RelRqLength[] = "Lunghezza pacchetto REL_RQ non esatta";
inline constexpr char RelRpLength[] = "Lunghezza pacchetto REL_RP non esatta";
inline constexpr char AbortLength[] = "Lunghezza pacchetto Abort non esatta";

// An association rejected: its result, source and reason, each a word and a
// code; AE titles are quoted between the two parts of their reason.
inline constexpr char RejectResult[] = "result";
inline constexpr char RejectSource[] = "source";
inline constexpr char RejectReason[] = "reason";
inline constexpr char RejectPermanent[] = "permanent";
inline constexpr char RejectTransient[] = "transient";
inline constexpr char RejectServiceUser[] = "service user";
inline constexpr char RejectProviderAcse[] = "service provider (ACSE)";
inline constexpr char RejectProviderPresentation[] = "service provider (presentation)";
inline constexpr char RejectNoReason[] = "no reason given";
inline constexpr char RejectAppContext[] = "application context name not supported";
inline constexpr char RejectCallingAe[] = "calling AE title \"";
inline constexpr char RejectCalledAe[] = "called AE title \"";
inline constexpr char RejectAeNotRecognised[] = "\" not recognised";
inline constexpr char RejectProtocolVersion[] = "protocol version not supported";
inline constexpr char RejectCongestion[] = "temporary congestion";
inline constexpr char RejectLocalLimit[] = "local limit exceeded";

// DIMSE messages.
inline constexpr char AbortReceived[] = "Ricevuto ABORT";
inline constexpr char UnexpectedPdu[] = "Blocco PDU inatteso: richiesto tipo $04";
inline constexpr char PduLength[] = "Lunghezza PDU errata";
inline constexpr char PdvLength[] = "Lunghezza PDV errata";
inline constexpr char PdvHeader[] = "Message Control Header del PDV incorretto";
inline constexpr char PdvAfterEnd[] = "Presente altri PDV non attesi";
inline constexpr char PdvContextId[] = "Presentation context ID del PDV non valido";
inline constexpr char PeerMaxTooSmall[] = "Lunghezza massima PDU del peer insufficiente per un frammento";
// The limits follow these texts (PduTooLongText, MessageTooLongText), so that
// the user learns how far the printer went beyond them.
inline constexpr char PduTooLong[] = "PDU received beyond the maximum accepted: ";
inline constexpr char MessageTooLong[] = "Message received beyond the maximum accepted: ";
// PduTooLong, the length announced, this, the limit.
inline constexpr char PduAnnouncedAtMost[] = " bytes announced, at most ";
// MessageTooLong, this, the limit.
inline constexpr char MessageMoreThan[] = "more than ";
// A limit's byte count is followed by this (and by its binary unit, when one divides it).
inline constexpr char ByteCountBytes[] = " bytes";

// The service user.
inline constexpr char ScuAlreadyConnected[] = "Connessione già attiva";
inline constexpr char ScuNotConnected[] = "Connessione non attiva";
inline constexpr char NotAcOrRj[] = "Tipo PDU diverso da ASS-AC e ASS-RJ";
inline constexpr char NotRelRp[] = "Tipo pdu ricevuto diverso da REL-RP";
inline constexpr char IncompatibleResponse[] = "Comando di risposta non compatibile";
inline constexpr char ScuUnknownSyntax[] = "Sintassi sconosciuta";
inline constexpr char CGetUnsupported[] = "C-GET non supportato";
// A file whose pixels are encapsulated, with no context accepted under its
// own transfer syntax (no other carries them): StoreSyntaxRefused, the file,
// StoreSyntaxIn, the syntax's UID, StoreSyntaxForClass, the SOP class UID,
// StoreSyntaxWhy.
inline constexpr char StoreSyntaxRefused[] = "Invio non possibile: il file ";
inline constexpr char StoreSyntaxIn[] = " ha i pixel compressi nella sintassi di trasferimento ";
inline constexpr char StoreSyntaxForClass[] = ", che l'interlocutore non ha accettato per la classe ";
inline constexpr char StoreSyntaxWhy[] =
    ": nessun'altra sintassi li porta, e nulla è stato inviato";

} // namespace korva::msg
