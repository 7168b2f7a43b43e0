# The tests that take a second or more, with their time in seconds as
# ctest printed it (two tests at a time, on a machine shared with other
# builds): ctest starts them first on a fresh build, where it has no times
# of an earlier run and orders the tests by their COST alone, so that no
# long test starts late and runs alone at the end. A name is that of the
# test without the " # GetParam() = ..." that follows the name of a
# parameterised test; a name no longer found is ignored, and a test missing
# here only starts later. ctest keeps the times of each run in
# Testing/Temporary/CTestCostData.txt and orders by those from then on.
set(brm_test_seconds
  "Documents/ExampleSection.CommandsRunAsWrittenAndMakeTheFilesTheyName/11_TwoEpochsTheToleranceAndSeveralStarts" 35.53
  "Documents/ExampleSection.CommandsRunAsWrittenAndMakeTheFilesTheyName/12_ASpectrumWithoutItsMonomorphicCell" 14.42
  "Documents/ExampleSection.CommandsRunAsWrittenAndMakeTheFilesTheyName/10_ChoosingAmongStartsScoresAtALargerN" 12.36
  "Documents/ExampleSection.CommandsRunAsWrittenAndMakeTheFilesTheyName/9_EstimatingTheDemeSize" 7.65
  "Cases/BlackBox.Run/sigterm_while_the_sites_of_2_million_genes_are_placed" 7.23
  "Cases/BlackBox.Run/stopped_run_with_large_spectrum_files_under_a_memory_limit" 6.37
  "Documents.ClusterJobsOfThreeSeedsMergeIntoOneFile" 5.26
  "Cases/BlackBox.Run/runs_under_valgrind_without_error_or_leak_on_eight_threads" 3.82
  "ChromosomeWalk.TreesAndSegregatingSitesFollowTheMarginalTree" 3.67
  "Cases/BlackBox.Run/sigint_under_valgrind_ends_the_run_killed_by_it" 3.66
  "GlobalRandom.BatchGeneratorsOfOneRunAreUncorrelated" 3.46
  "Cases/BlackBox.Run/failed_write_while_a_stop_is_pending_does_not_count_the_data_set" 3.10
  "Cases/BlackBox.Run/sigkill_during_the_four_gamete_test_leaves_tree_files_that_end" 2.97
  "Cases/BlackBox.Run/stop_during_the_four_gamete_test_counts_the_data_set_written" 2.66
  "Cases/BlackBox.Run/runs_under_valgrind_without_error_or_leak_on_one_thread" 2.43
  "Cases/BlackBox.Run/strong_migration_between_large_demes_runs_past_a_million_events" 2.16
  "Cases/BlackBox.Run/sigterm_during_the_four_gamete_test_writes_no_unfinished_block" 2.16
  "Cases/BlackBox.Run/time_limit_of_timeout_stops_the_run" 2.05
  "SecondTree.SecondTreeAfterManyRecombinationsHasTheCoalescentMeanLength" 2.00
  "Cases/BlackBox.Run/sigkill_during_a_bootstrap_leaves_tree_files_that_end" 1.84
  "TwoDemes/ChromosomeWithMigration.MeanTreeLengthIsThatOfTheCoalescent/M0_1_Samples2and2_SMCprime" 1.71
  "SecondTree/SecondTreeModel.CorrelationOfTheTwoTreeLengthsFollowsTheTwoLocusProcess/StrictTenGenesRho5" 1.71
  "SpilledSites.SeveralStructuresReadBackWhatTheyWrote" 1.55
  "SecondTree/SecondTreeModel.CorrelationOfTheTwoTreeLengthsFollowsTheTwoLocusProcess/ExactTenGenesRho5" 1.51
  "Estimation.SizesAndTimeOfTwoEpochs" 1.48
  "TwoDemes/ChromosomeWithMigration.MeanTreeLengthIsThatOfTheCoalescent/M0_1_Samples10and10_StrictSMC" 1.47
  "Reruns.SecondRunLeavesNothingOfTheFirstInItsFiles" 1.46
  "TwoDemes/ChromosomeWithMigration.MeanTreeLengthIsThatOfTheCoalescent/M0_5_Samples2and2_SMCprime" 1.41
  "TwoDemes/ChromosomeWithMigration.MeanTreeLengthIsThatOfTheCoalescent/M2_Samples2and2_SMCprime" 1.37
  "Cases/BlackBox.Run/second_run_in_the_same_output_directory_is_refused" 1.29
  "SecondTree/SecondTreeModel.CorrelationOfTheTwoTreeLengthsFollowsTheTwoLocusProcess/StrictTenGenesRho2" 1.24
  "Cases/BlackBox.Run/ten_cycles_have_converged" 1.22
  "TwoDemes/ChromosomeWithMigration.MeanTreeLengthIsThatOfTheCoalescent/M0_5_Samples2and2_StrictSMC" 1.16
  "Cases/BlackBox.Run/sigterm_during_the_bootstrap_keeps_the_replicates_written" 1.08
)
