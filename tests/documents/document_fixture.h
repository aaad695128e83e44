// document_fixture.h: a board built once per test binary without a window, and a fixture that
// runs each test in a fresh working directory with an empty board and fresh sync state.
#pragma once

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <set>
#include <string>

#include "board/board.h"
#include "board/board_fixture.h"
#include "files.h"

class DocumentTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  std::string home_;     // the working directory before the test
  std::string workdir_;  // the test's own, removed afterwards
};

// A chip made as the board makes one (stamped with a fresh generation); returns its body.
cpBody* add_chip(double x, double y, int id, int note, sample_inst* sample = nullptr);
// The chip of that id on the board, or none.
chip* chip_with_id(int id);
// A sample record entered in the sample cache under name (made once per name).
sample_inst* known_sample(const std::string& name);
// Parses text into doc; fails the test when it is no XML.
void parse(TiXmlDocument& doc, const std::string& text);
// The ids of the "c" elements in the board's list ("set" or "del") of a board document.
std::set<int> listed_ids(const TiXmlDocument& doc, const char* list);
