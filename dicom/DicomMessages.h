#pragma once

// The fixed texts of the DICOM data layer's failures: reading and writing files,
// data sets and elements, and converting element values. The conversions' own
// texts and the range check are the platform's (platform/PlatformMessages.h).

namespace korva {

namespace msg {

// Reading a file and its data set.
// A file without file meta information whose first bytes cannot begin a data set.
inline constexpr char NotADataSet[] = "Il file non contiene un dataset DICOM";
// A value cut short by the end of the file: the reader's message begins so, and goes on with OfElement and the element's tag.
inline constexpr char UnexpectedEnd[] = "Fine file inatteso";
inline constexpr char OfElement[] = " nell'elemento ";
// A data set not written in the syntax its meta information names: this, the
// syntax's UID, then the reason.
inline constexpr char DataSetSyntaxMismatch[] = "Il dataset non corrisponde alla sintassi di trasferimento ";
inline constexpr char DataSetSyntaxMismatchWhy[] = ": il primo elemento non ha le lettere di un VR";
// Implicit VR named over a data set written explicit.
inline constexpr char DataSetSyntaxMismatchVR[] = ": il primo elemento ha le lettere di un VR dopo il tag";
// Big endian named over a data set written little endian.
inline constexpr char DataSetSyntaxMismatchOrder[] = ": il primo elemento è scritto little endian";
// Too few bytes to tell the transfer syntax of a data set: an empty file among them.
inline constexpr char SyntaxTestShort[] = "Non bytes sufficienti per il test di sintassi";
// The read warning for a file meta element met again (printf form: group, element); the first one is kept.
inline constexpr char MetaElementRepeated[] = "Elemento (%04X,%04X) ripetuto nelle meta informazioni: ignorato";
// A data set asked for more bytes than its stream holds.
inline constexpr char StreamTooShort[] = "Lo stream non contiene sufficienti bytes da leggere";
inline constexpr char DelimiterLength[] = "Il tag terminatore SQ e/o item SQ deve avere lunghezza nulla";
inline constexpr char SequenceEndMisplaced[] = "Trovato Tag (FFFE,E0DD) di fine SQ in posizione non richiesto";
inline constexpr char ItemEndMisplaced[] = "Trovato tag (FFFE,E00D) di fine item dataset in posizione non richiesto";
// An element that read past the length its container gave.
inline constexpr char ElementOverran[] = "Letto elemento con un numero maggiore di bytes indicato";
inline constexpr char UnknownSyntaxCode[] = "Codice sintassi sconosciuta";
inline constexpr char DeflateUnsupported[] = "Sintassi deflate non supportata";
inline constexpr char CannotOpenDicomFile[] = "Impossibile aprire file";
inline constexpr char SyntaxTagMissing[] = "Non presente tag della sintassi (0002,0010)";
inline constexpr char SyntaxTagEmpty[] = "Non specificata la sintassi nel tag (0002,0010)";
inline constexpr char DeflateWriteUnsupported[] = "Sintassi deflate non supportata in scrittura";
// The warning of bytes after a data set's last element: zeros, or the start
// of an element cut by the end (callers tell a cut object by it).
inline constexpr char TrailingZeros[] = "Fine del dataset: riempimento a zero";
inline constexpr char PartialHeaderAtEnd[] = "Fine del dataset: intestazione di elemento incompleta";
// Said after either when more bytes follow than the reader looks at, then their number.
inline constexpr char TrailingBytesLooked[] = ", esaminati solo i primi ";

// Reading an element.
inline constexpr char EndValue[] = "Fine file inatteso: non è possibile caricare il valore";
inline constexpr char MultifragmentRead[] =
    "OB può essere multifragment solo con sintassi compresse ovvero little endian explicit";
inline constexpr char FragmentHeader[] = "Fine file inatteso: manca intestazione fragment";
inline constexpr char FragmentDelimLen[] = "Il tag (FFFE,E0DD) deve essre a lunghezza nulla";
inline constexpr char FragmentNoDelim[] = "Non trovato tag (FFFE,E0DD) di fine lista fragment";
inline constexpr char NestingTooDeep[] = "Sequenze annidate oltre il limite ammesso";
inline constexpr char UndefinedLengthVR[] = "La lunghezza non può essere indefinita per un VR<>{SQ, OB, OW}";
// The read warnings for an item whose declared length runs past the end of the
// stream (printf form: item number, group, element, position, declared
// length, bytes present, and for the first the elements kept).
inline constexpr char ItemCutKeptWhole[] =
    "Item %zu della sequenza (%04X,%04X) in posizione %lld oltre la fine dello stream (%u byte dichiarati, %lld "
    "presenti): tenuti i suoi %zu elementi interi, la sequenza termina con esso";
inline constexpr char ItemCutLeftOut[] =
    "Item %zu della sequenza (%04X,%04X) in posizione %lld oltre la fine dello stream (%u byte dichiarati, %lld "
    "presenti): nessun elemento intero, la sequenza termina con l'item precedente";
inline constexpr char ItemHeaderMissing[] = "Fine file inatteso: manca tag inizio item dataset e length";
inline constexpr char SequenceDelimiterUnexpected[] = "Tag (FFFE,E0DD) inatteso";
inline constexpr char SequenceDelimiterLength[] = "Tag (FFFE,E0DD) non può avere lunghezza diverso da 0";
inline constexpr char TagUnexpectedInSequence[] = "Tag inatteso per le SQ";
inline constexpr char UnknownVR[] = "Codice VR sconosciuto";
inline constexpr char VRNotRead[] = "Fine stream inatteso: VR non letto";
inline constexpr char LengthNotRead[] = "Fine stream inatteso: Length non letto";
inline constexpr char UndefinedLengthRefused[] = "Lunghezza indefinita non ammessa per questo tag";
// An element read with no transfer syntax given.
inline constexpr char SyntaxUndefined[] = "syntassi non sconosciuta";
inline constexpr char TagNotRead[] = "Fine stream inatteso: Tag non letto";
// A value read from an element whose stream has gone.
inline constexpr char ElementNotLinked[] = "Elemento non collegato a uno stream";
inline constexpr char FrameTableWrongVR[] = "GetTableFrameImage: Non applicabile a questo tipo VR";

// Writing an element.
inline constexpr char ItemTooLong[] = "Item troppo lungo per una lunghezza esplicita";
inline constexpr char SequenceTooLong[] = "Sequenza troppo lunga per una lunghezza esplicita";
inline constexpr char MultifragmentWrite[] =
    "Non ammesso il multifragment se la sintassi non è compressa ovvero little endian explicit";
// Native Pixel Data (7FE0,0010) beside fragments in an item (a compressed
// file's icon): no transfer syntax holds both. This, what holds them
// (FragmentsItem, the item's number from 1, FragmentsOfSequence and the
// sequence's tag; FragmentsElement and the tag of an element outside any
// item; each enclosing item after FragmentsWithin), then
// NativePixelsBesideFragmentsEnd.
inline constexpr char NativePixelsBesideFragments[] = "Salvataggio non possibile: i Pixel Data (7FE0,0010) sono nativi ma ";
inline constexpr char NativePixelsBesideFragmentsEnd[] = " contiene frammenti compressi";
inline constexpr char FragmentsItem[] = "l'item ";
inline constexpr char FragmentsElement[] = "l'elemento ";
inline constexpr char FragmentsOfSequence[] = " della sequenza ";
inline constexpr char FragmentsWithin[] = " nell'";
inline constexpr char FragmentTooLong[] = "Fragment troppo lungo";
inline constexpr char PixelDataLength[] = "Lunghezza dati pixel non ammessa";
inline constexpr char ValueTooLong[] = "Valore troppo lungo per un elemento DICOM";
// A value over 65535 bytes under a VR whose explicit header has a 2-byte length.
inline constexpr char ValueTooLongShortVR[] = "Valore troppo lungo per la lunghezza a 2 bytes del VR";

// Writing a directory whose records are linked by offsets (they are set to
// where the records are written): OffsetNotKept, the offset's tag, a blank,
// OffsetOfDataSet or OffsetOfRecord with the record's number from 1 and
// OffsetOfRecordSequence, then the reason: OffsetLeadsNowhere with the offset
// and OffsetNoRecordThere, or OffsetNotOneUL.
inline constexpr char OffsetNotKept[] = "Scrittura rifiutata: l'offset ";
inline constexpr char OffsetOfDataSet[] = "del dataset";
inline constexpr char OffsetOfRecord[] = "del record ";
inline constexpr char OffsetOfRecordSequence[] = " della sequenza (0004,1220)";
inline constexpr char OffsetLeadsNowhere[] = " porta al byte ";
inline constexpr char OffsetNoRecordThere[] =
    ", dove non inizia nessuno dei record, e non può essere portato alla nuova posizione dei record";
inline constexpr char OffsetNotOneUL[] =
    " non è un solo valore UL e non può essere portato alla nuova posizione dei record";
// An offset set to where a record read will be written: OffsetNotKept, the
// offset as above, OffsetLeadsNowhere, the place, OffsetPlaceOfRecordRead, the
// record's number from 1, OffsetPlaceWasAt, where it was read.
inline constexpr char OffsetPlaceOfRecordRead[] = ", dove starà il record ";
inline constexpr char OffsetPlaceWasAt[] =
    ", letto dal file: un offset porta a un record letto col byte dove stava nel file letto, il ";
// Two records of (0004,1220) read at one place: RecordsShareAPlace, their
// numbers from 1 joined by RecordsShareAnd, RecordsShareAt, the place,
// RecordsShareWhy.
inline constexpr char RecordsShareAPlace[] = "Scrittura rifiutata: i record ";
inline constexpr char RecordsShareAnd[] = " e ";
inline constexpr char RecordsShareAt[] = " della sequenza (0004,1220) stanno entrambi al byte ";
inline constexpr char RecordsShareWhy[] = " del file letto: un offset che vi porta non direbbe a quale dei due";
// A record the offsets reach twice: RecordReachedTwice, its number from 1,
// RecordReachedBy, the first offset, RecordReachedAnd, the second, RecordReachedWhy.
inline constexpr char RecordReachedTwice[] = "Scrittura rifiutata: il record ";
inline constexpr char RecordReachedBy[] = " della sequenza (0004,1220) è raggiunto sia dall'offset ";
inline constexpr char RecordReachedAnd[] = " sia dall'offset ";
inline constexpr char RecordReachedWhy[] = ": chi legge la directory lo troverebbe due volte";
// A record in use that no offset reaches: RecordNotReached, its number from 1, RecordNotReachedWhy.
inline constexpr char RecordNotReached[] = "Scrittura rifiutata: il record ";
inline constexpr char RecordNotReachedWhy[] =
    " della sequenza (0004,1220) non è raggiunto da nessun offset: chi legge la directory non lo troverebbe";
inline constexpr char OffsetBeyond4GiB[] =
    "Scrittura rifiutata: un record della sequenza (0004,1220) starebbe oltre i 4 GiB che un offset può indicare";

// Element values.
inline constexpr char VRDoesNotExist[] = "VR non esistente";
// A VR that holds one value only given more: this, the VR, then VMAboveOne.
inline constexpr char VREquals[] = "VR = ";
inline constexpr char VMAboveOne[] = " non può avere un VM>1";
inline constexpr char OperationWrongVR[] = "Operazione non possibile per questo VR";
inline constexpr char DicomDAFormat[] = "Formato dicom DA non compatibile";
inline constexpr char DicomTMFormat[] = "Formato dicom TM non compatibile";
inline constexpr char DicomDTFormat[] = "Formato dicom DT non compatibile";
inline constexpr char DicomASFormat[] = "Formato AS non sompatibile";
inline constexpr char AgeOutOfRange[] = "Anni fuori range";
// A date-time given for DA or DT outside years 1-9999: a quote, the number of days, this.
inline constexpr char DateOutsideCalendar[] = "' non è una data degli anni 1-9999: nessun valore DA o DT la scrive";
// NaN or an infinity given for TM: a quote, the number, this.
inline constexpr char TimeNotFinite[] = "' non è un'ora: nessun valore TM la scrive";
// A value refused by UpdateValueAs*: this, the element's tag, ": ", the reason.
inline constexpr char ValueRefusedForElement[] = "Valore non scritto nell'elemento ";
// A DS text over the 16 characters of a DS value: a quote, the text, this.
inline constexpr char DecimalStringTooLong[] = "' supera i 16 caratteri di un valore DS";
// A value read as a type its VR does not hold.
inline constexpr char TipizzazioneGet[] = "Tipizzazione non possibile";
// The setters' message, spelled as callers compare it.
inline constexpr char TipizzazioneSet[] = "Tipizzazione non possiile";
inline constexpr char NotApplicableToVR[] = "Non applicabile a questo VR";
} // namespace msg

} // namespace korva
