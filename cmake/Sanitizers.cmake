# Sanitizers apply to the whole tree, so that instrumented and plain code never mix.
if(SC2V_SANITIZERS)
  string(REPLACE "," ";" _sanitizers "${SC2V_SANITIZERS}")
  if("thread" IN_LIST _sanitizers AND ("address" IN_LIST _sanitizers OR "undefined" IN_LIST _sanitizers))
    message(FATAL_ERROR "the thread sanitizer cannot be combined with the others")
  endif()
  add_compile_options(-fsanitize=${SC2V_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${SC2V_SANITIZERS})
  if("thread" IN_LIST _sanitizers)
    # Asio's fences are sound; the thread sanitizer merely cannot model them.
    add_compile_options(-Wno-tsan)
  endif()
endif()
