// support.h: fixtures for the graphics and scene tests: a private resource folder made before
// main (so $ORBILOOM_RESOURCES names it before any resource lookup), PNG and text files in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

const std::string& fixture_folder();            // the test process's resource folder
std::string fixture_path(const std::string& name);  // a file in it
void write_text_file(const std::string& path, const std::string& text);
// Writes a PNG of w x h pixels given row by row from the top as 0xRRGGBBAA.
void write_png(const std::string& path, unsigned w, unsigned h, const std::vector<uint32_t>& pixels);
void install_font();  // DejaVu Sans as the UI font "DroidSans.ttf"
