// verify_acd_agents.js
