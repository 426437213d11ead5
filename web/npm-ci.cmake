# Runs `npm ci` in WEB_DIR when node_modules is missing or older than the lock
# (npm writes node_modules/.package-lock.json on every install) and touches
# STAMP when it did, or when STAMP is older than the install (another build tree
# of the same source ran it). Build trees share the source's
# node_modules, so the check and the install run under a lock.
file(LOCK "${WEB_DIR}/.npm-ci.lock" TIMEOUT 600)
set(installed "${WEB_DIR}/node_modules/.package-lock.json")
if(NOT EXISTS "${installed}" OR "${WEB_DIR}/package-lock.json" IS_NEWER_THAN "${installed}")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
                  WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${WEB_DIR}")
  endif()
  file(TOUCH "${STAMP}")
elseif(NOT EXISTS "${STAMP}" OR "${installed}" IS_NEWER_THAN "${STAMP}")
  file(TOUCH "${STAMP}")
endif()
file(LOCK "${WEB_DIR}/.npm-ci.lock" RELEASE)
