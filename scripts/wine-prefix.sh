# Sourced: sets up a Wine prefix of ours for the Windows program's runs.
# prepare_wine_prefix DIR VERSION makes DIR the prefix (created unless it exists), with
# VERSION (win7, win98...) as the Windows version it reports.
prepare_wine_prefix() {
  export WINEPREFIX=$1
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    WINEDLLOVERRIDES="mscoree,mshtml=" timeout 180 wineboot -i </dev/null >/dev/null 2>&1 || true
  fi
  # A virtual desktop of its own draws the windows' frames and captions (Xvfb has no window
  # manager). Fonts, so that the screenshots show what a user would see:
  # - The Japanese template's face is served by the IPA font.
  # - The English template's "MS Shell Dlg" is the narrow cut of Liberation Sans. The
  #   template's dialog units scale with its font's average character width, so the
  #   38 units of the "Drive Select:" label hold 9.5 average characters in any face; the
  #   label is 9.9 of them wide in Liberation Sans (10.1 in Wine's Tahoma), which wrapped it
  #   after "Drive", and 9.2 in the narrow cut.
  # - Wine draws captions and boxes in Liberation Sans here (the faces its window metrics
  #   name are not installed). Japanese text in either cut (the dialog caption and the
  #   boxes, in both languages) falls back to the IPA font through a system font link, one
  #   for each face Wine picks: without the links every such character is an empty square.
  #   The status box, an edit control, shapes its text (the percentage line of an English
  #   run) through Uniscribe, which falls back to "SimSun" instead: here that face is the
  #   IPA font.
  # - The caption buttons are glyphs of Wine's own Marlett, which this Wine does not find
  #   in its data directory: the prefix gets a copy.
  { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE <<'REG'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="800x600"

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"ＭＳ Ｐゴシック"="IPAPGothic"
"MS Shell Dlg"="Liberation Sans Narrow"
"SimSun"="IPAPGothic"
"Tahoma"=-
REG
  } > "$WINEPREFIX/drive_c/odflash-settings.reg"
  timeout 60 wine regedit /S 'C:\odflash-settings.reg' </dev/null >/dev/null 2>&1
  rm -f "$WINEPREFIX/drive_c/odflash-settings.reg"
  local face
  for face in "Liberation Sans" "Liberation Sans Bold" "Liberation Sans Narrow" \
    "Liberation Sans Narrow Bold"; do
    timeout 60 wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
      /v "$face" /t REG_MULTI_SZ /d 'ipagp.ttf,IPAPGothic' /f </dev/null >/dev/null 2>&1
  done
  mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
  cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
  timeout 60 wine reg add 'HKCU\Software\Wine' /v Version /d "$2" /f </dev/null >/dev/null 2>&1
}
