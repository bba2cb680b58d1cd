#pragma once
// Element-wise arithmetic of matrices: weighted accumulation, linear
// combination and interpolation, sum, difference and quotient into FLOAT32
// (COMPLEX32 for complex sources), scaling by a constant, and modulus and
// phase.
//
// Two matrices are compatible when they have the same code type and Count
// (dimensions are not compared); otherwise "Le matrici M1 e M2 non hanno lo
// stesso tipo o dimensioni" is raised before anything changes. STR and
// UNDEFINED matrices raise "Tipo matrice non compatibile con operazione
// richiesta". Results shaped like M1 take M1's Count and dimensions.
//
// Integer results are rounded half to even and saturate at the element's range
// (UINT64 is read and written as signed 64-bit). Results may be written into
// one of the operands.
#include "imaging/core/matrixes.h"

namespace korva {

// In place: v = v + c*m.
void Accumula(TMatrice& V, const TMatrice& M, float c);
// out = c1*M1 + c2*M2 in M1's code type.
void Combina(TMatrice& out, const TMatrice& M1, const TMatrice& M2, float c1, float c2);
// out = t*M1 + (1 - t)*M2 in M1's code type.
void Combina(TMatrice& out, const TMatrice& M1, const TMatrice& M2, float t);

// out = M1 + M2, M1 - M2 and M1 / M2, computed in extended precision from
// the values (so an unsigned 1 - 2 is -1) and rounded to FLOAT32; complex
// sources give COMPLEX32. A zero divisor gives an infinity or NaN; a complex
// zero divisor gives (0, 0).
void Sum32(TMatrice& out, const TMatrice& M1, const TMatrice& M2);
void Diff32(TMatrice& out, const TMatrice& M1, const TMatrice& M2);
void Div32(TMatrice& out, const TMatrice& M1, const TMatrice& M2);

// In place: v = a*v (complex: both parts).
void Mult(TMatrice& M, double a);

// outMat = |z| and arg z = atan2(im, re) (radians) as FLOAT32, shaped like M.
// A real value v is the complex (v, 0).
void Modulo32(const TMatrice& M, TMatrice& outMat);
void Fase32(const TMatrice& M, TMatrice& outMat);

} // namespace korva
