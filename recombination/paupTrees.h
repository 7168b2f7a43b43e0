// Pieces of the NEXUS tree files and of PAUP command blocks.
//
// A tree file holds one block per iteration: the head ("#NEXUS" and the
// "begin trees;" line), one line per genealogy and the end ("end;").
#ifndef BRM_RECOMBINATION_PAUPTREES_H
#define BRM_RECOMBINATION_PAUPTREES_H

#include <fstream>
#include <iosfwd>

#include "coalescent/genealgy.h"
#include "settings/simSettings.h"

// Head of a block of trees: "#NEXUS", the "begin trees;" line and an empty
// line.
void write_PAUP_trees_section_header(std::ostream& os);
// What names a tree in a tree file: the iteration and the data set (both
// from 1, as in the name of the data set's project file), the chromosome
// (from 1) and the tree's number along that chromosome (from 1).
struct TTreeId {
  int iteration;
  int dataSet;
  int chromosome;
  int tree;
};
// "\ttree NAME = [&U] " with NAME built from the prefix of the branch-length
// mode ("NumGen_tree_", "MutRate_tree_", "NumMut_tree_"), the iteration, the
// data set, the chromosome, the tree number and the position, joined by
// "_" ("NumGen_tree_1_2_3_1_pos_0"): the trees of independent chromosomes,
// of every data set and of every iteration in one file have names of their
// own, as readers that key the trees by name need.
void write_PAUP_tree_name(std::ostream& os, TTreeId const& id, int const& position,
                          tree_output_type const& mode);
// End of a block of trees: the line "end;".
void write_PAUP_end(std::ostream& os);

// Each tree file ends with "end;" after its head and after every whole data
// set, even while the run goes. The trees of a data set are written once
// every other file of the data set is whole, in one write with the end
// line after them (writeDataSetTrees), so that a run killed at any moment
// (SIGKILL, which no handler sees) leaves tree files that end with "end;";
// the next trees write over that line. markPAUPTreeFilesWhole then makes the
// data set count: a file cut back at the end of a failed run keeps it.
// False when a file failed (reported).
bool writeDataSetTrees(std::string const& trueTrees, std::string const& mutTrees);
void markPAUPTreeFilesWhole();

// Closes the three tree streams (with their checks), deletes them and sets
// them null; false when a file could not be written (it was reported). A
// file whose block of trees has no end yet (a failed or stopped run), or
// whose write failed, ends with "end;" after its last whole data set; a
// file that failed before its head was whole is removed.
bool closePAUPTreeFiles();

// PAUP command blocks (not used by the simulations).
void write_PAUP_header(std::ostream& os, char const* file);
void write_PAUP_block(std::ostream& os);
void write_PAUP_footer(std::ostream& os);
void write_PAUP_data_header(int ntax, int nchar, DataType type, std::ostream& os);
void write_PAUP_tree_header(std::ostream& os, int n);
void write_PAUP_end_matrix(std::ostream& os);
void write_PAUP_replicate_number(int n, std::ostream& os);
void write_PAUP_tree_name_perLoc(std::ostream& os, int n, int const& locus,
                                 tree_output_type const& mode);

#endif
