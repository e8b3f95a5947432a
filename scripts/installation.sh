# Sourced by the scripts that play a simulated game: lays out an installation of the game in
# the folder INSTALL whose game build is the game simulator GAME_SIM taking part in the
# match's traffic, with its working folder and the map.
# simulated_installation INSTALL GAME_SIM
simulated_installation() {
  local install="$1" game_sim="$2"
  mkdir -p "$install/Versions/Base75689" "$install/Support64" "$install/Maps"
  printf 'MPQ\032 simulated map\n' >"$install/Maps/LeyLinesAIE_v3.SC2Map"
  printf '#!/bin/sh\nexec %q "$@" --multiplayer\n' "$game_sim" >"$install/Versions/Base75689/SC2_x64.exe"
  chmod +x "$install/Versions/Base75689/SC2_x64.exe"
}
