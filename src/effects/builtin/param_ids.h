/*
 * Holds the keys under which renders look up their parameter values. As inline variables they are
 * one set of strings shared by every file that includes the header. The tables in the effects
 * spell the same ids as literals, so a changed text must be changed in both places, or the render
 * no longer finds the value and uses its fallback.
 */
#pragma once
// Parameter ids of the built-in effects, built once so that renders look them up without allocating.
#include <string>

namespace lumavant::effects::builtin::ids {

inline const std::string farbe = "farbe";
inline const std::string farbe_a = "farbe_a";
inline const std::string farbe_b = "farbe_b";
inline const std::string farbe_c = "farbe_c";
inline const std::string farbe1 = "farbe1";
inline const std::string farbe2 = "farbe2";
inline const std::string hintergrund = "hintergrund";
inline const std::string bass_farbe = "bass_farbe";
inline const std::string mitten_farbe = "mitten_farbe";
inline const std::string hoehen_farbe = "hoehen_farbe";
// Shared by several effects with different defaults and ranges: the comet starts at 1.5, the
// police lights at 3.0.
inline const std::string geschwindigkeit = "geschwindigkeit";
inline const std::string segmente = "segmente";
inline const std::string spiegel = "spiegel";
inline const std::string min_helligkeit = "min_helligkeit";
inline const std::string frequenz = "frequenz";
inline const std::string skala = "skala";
inline const std::string saettigung = "saettigung";
inline const std::string helligkeit = "helligkeit";
inline const std::string schweif = "schweif";
inline const std::string umkehren = "umkehren";
inline const std::string breite = "breite";
inline const std::string track = "track";
inline const std::string intensitaet = "intensitaet";
inline const std::string dichte = "dichte";
inline const std::string rate = "rate";
inline const std::string verblassen = "verblassen";
inline const std::string groesse = "groesse";
inline const std::string tastverhaeltnis = "tastverhaeltnis";
inline const std::string muster = "muster";
// The value stored under this key is a number, which mode_of turns into a case.
inline const std::string modus = "modus";
inline const std::string komplexitaet = "komplexitaet";
inline const std::string quellen = "quellen";
inline const std::string schaerfe = "schaerfe";
inline const std::string farbversatz = "farbversatz";
inline const std::string empfindlichkeit = "empfindlichkeit";

}  // namespace lumavant::effects::builtin::ids
