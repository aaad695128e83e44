// support.h: fixtures for the graphics and scene tests: a private resource folder made before
// main (so $ORBILOOM_RESOURCES names it before any resource lookup), PNG and text files in it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct texture_atlas;

const std::string& fixture_folder();            // the test process's resource folder
std::string fixture_path(const std::string& name);  // a file in it
void write_text_file(const std::string& path, const std::string& text);
// Writes a PNG of w x h pixels given row by row from the top as 0xRRGGBBAA.
void write_png(const std::string& path, unsigned w, unsigned h, const std::vector<uint32_t>& pixels);
void install_font();  // DejaVu Sans as the UI font "DroidSans.ttf"
// Atlases are never freed and outlive the globals that point at them (the atlas map and the
// image registry are destroyed at exit, before the sanitizer build's leak check): these keep
// what a test made reachable to the end. Every image still registered when the tests end,
// and the atlas map, are kept the same way.
void keep_reachable(const std::unordered_map<std::string, texture_atlas*>& atlases);
