#pragma once

// The fixed texts of the numeric core's failures: matrices, kernels, resampling,
// look-up tables and the floating-point environment. The range check and the
// stream's read error are the platform's (platform/PlatformMessages.h).

namespace korva {

namespace msg {

// Matrices: types, sizes and memory.
// A matrix code type an operation does not handle.
inline constexpr char TipoNonPrevisto[] = "Tipo non previsto";
inline constexpr char TipoNonCompatibile[] = "Tipo matrice non compatibile con operazione richiesta";
inline constexpr char TipoNonFloat32[] = "Tipo matrice non è float32";
// A size whose element count or bytes no matrix can hold.
inline constexpr char MatrixTooLarge[] = "Dimensioni matrice troppo grandi";
// A matrix or pixel-map block that cannot be allocated.
inline constexpr char GlobalMemoryExhausted[] = "Global Memory esaurita";
inline constexpr char NegativeCount[] = "Count non può essere negativo";
inline constexpr char NegativeSizes[] = "Domensioni negative";
inline constexpr char MatrixIndexOutOfRange[] = "Indice fuori dai limiti della matrice";
// A copy or conversion between matrix classes it does not know.
inline constexpr char MatrixClassUnknown[] = "Matrici di classe sconosciuta";
inline constexpr char MatrixClassUnknownOne[] = "Classe matrice sconosciuta";
inline constexpr char MatrixClassDifferent[] = "Matrici di classe diversa";
inline constexpr char MatricesNotSameType[] = "Le matrici non sono dello stesso tipo";
inline constexpr char TwoMatricesNotSameType[] = "Le due matrici non sono dello stesso tipo";
inline constexpr char M1M2NotSameType[] = "Le matrici M1 e M2 non hanno lo stesso tipo";
inline constexpr char M1M2NotSameTypeOrSize[] = "Le matrici M1 e M2 non hanno lo stesso tipo o dimensioni";
inline constexpr char TipoDiverso[] = "Tipo diverso";
// A matrix enlarged to a size smaller than its own.
inline constexpr char NewSizeSmaller[] = "NewSize deve essere più grande";
inline constexpr char NotIntegerMatrix[] = "La matrice non è di tipo intera";
inline constexpr char NotFloat32Matrix[] = "La matrice non è di tipo Float32";
inline constexpr char EmptyMatrix[] = "Matrice vuota";

// Convolution, resampling and overlays.
inline constexpr char KernelSizeMismatch[] = "Dimensione kernel non compatibile con dim";
inline constexpr char KernelDimEven[] = "dim è pari";
inline constexpr char KernelColRowLengths[] = "Kernel_col e kernel_row con lunghezze diverse";
inline constexpr char KernelEvenLength[] = "Kernel a lunghezza pari";
inline constexpr char OverlayNotUInt8[] = "Mat overlay non è UNIT8";
inline constexpr char SizeXNotMultipleOfPlanes[] = "Size X non multipla di planes";
// A resampling to no planes.
inline constexpr char NZero[] = "N non può essere nullo";

// Look-up tables.
inline constexpr char LutEmpty[] = "LUT vuota";
inline constexpr char LutCountNegative[] = "Valore negativo di count LUT non accettato";
inline constexpr char LutCountTooLarge[] = "Valore di count LUT oltre 65536 non accettato";
inline constexpr char LutRefIndexInvalid[] = "Indice riferimento LUT non valido";

// The floating-point environment.
// The process runs with a rounding mode or unmasked exceptions the numeric core cannot work under.
inline constexpr char FloatEnvironment[] =
    "Ambiente floating point non standard: arrotondamento al pari più vicino ed eccezioni "
    "mascherate richiesti";
} // namespace msg

} // namespace korva
