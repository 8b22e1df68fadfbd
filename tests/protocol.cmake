# JSON protocol records, their writer, and the card and summary renderings.
kestrune_test(core/protocol_writer_test.cpp DEPS kestrune-protocol)
kestrune_test(core/presentation_test.cpp DEPS kestrune-protocol)
kestrune_test(core/responses_test.cpp DEPS kestrune-protocol)
kestrune_test(core/graphs_test.cpp DEPS kestrune-protocol kestrune-testing-db)
kestrune_test(core/enum_text_test.cpp DEPS kestrune-protocol)
