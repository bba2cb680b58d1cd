#pragma once
// The fixed texts of the archive's records (patient, study, series, instance)
// and of HL7 messages. Texts built from values keep their assembly where they
// are raised; these are their fixed parts, byte-exact.

namespace korva::msg {

// HL7: a field or component asked for by a negative index.
inline constexpr char Hl7NegativeIndex[] = "Indice negativo";
inline constexpr char Hl7SegmentTooLong[] = "Segmento HL7 troppo lungo";
inline constexpr char Hl7TooManyPieces[] = "Troppi campi nel segmento HL7";
// An HL7 date shorter than a whole date.
inline constexpr char Hl7DateTooShort[] = "Dimensione minore di 8 caratteri";
// "'", the text, this.
inline constexpr char Hl7DateInvalid[] = "' is not a valid date";
// A character that no HL7 escape can carry.
inline constexpr char Hl7CharacterRefused[] = "Carattere non ammesso";
// A NUL (raw or as \X00\) in a field read into a patient: this, then the field's number.
inline constexpr char Hl7NulInField[] = "Carattere NUL non ammesso nel campo PID-";
// A segment read as the patient's that is not a PID segment (its error code leads).
inline constexpr char Hl7NotPidSegment[] = "100:Non è un segmento PID";

// The patient's checks, each led by its error code.
inline constexpr char PatientSurnameTooLong[] = "207:Lunghezza cognome maggiore di 64 caratteri";
inline constexpr char PatientNameTooLong[] = "207:Lunghezza nome maggiore di 64 caratteri";
inline constexpr char PatientIdTooLong[] = "207:Lunghezza id paziente maggiore di 64 caratteri";
inline constexpr char PatientSexInvalid[] = "207:Sesso non valido";
inline constexpr char PatientFullNameTooLong[] = "207:Lunghezza nominativo maggiore di 255 caratteri";
// One request found under two different patients.
inline constexpr char RequestTwoPatients[] = "Stessa richiesta assegnata a pazienti diversi";

// An instance UID or class UID that is no safe file name: followed by it and a closing quote.
inline constexpr char InstanceUidInvalid[] = "UID non valido: \"";
// Followed by the volume's number.
inline constexpr char StudyVolumeNotConfigured[] = "Volume non configurato: ";
// Followed by the folder, "\": " and the system's error.
inline constexpr char StudyCannotDeleteFolder[] = "Non posso cancellare la directory \"";

} // namespace korva::msg
